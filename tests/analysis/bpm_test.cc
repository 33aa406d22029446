#include <gtest/gtest.h>

#include <random>

#include "analysis/bpm.h"
#include "analysis/envelope.h"
#include "common/filters.h"
#include "test_signals.h"

namespace vorlo {
namespace {

struct Logged {
  std::vector<std::string> lines;
  BpmDetectionAnalyzer::LogSink sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(BpmDetection, DefaultsAndDescriptor) {
  BpmDetectionAnalyzer analyzer;
  EXPECT_EQ(analyzer.window_size(), 441000u);
  EXPECT_EQ(analyzer.chunk_size(), 22050u);
  EXPECT_EQ(analyzer.taps().size(), 599u);
  EXPECT_EQ(analyzer.descriptor().name(), "BpmDetectionAnalyzer");
  EXPECT_FALSE(analyzer.descriptor().has_input());
  EXPECT_EQ(to_string(BpmDetectionError::NoMatches), "did not find sufficient matches");
}

TEST(BpmDetection, SilenceIs120AndIsLogged) {
  Logged log;
  BpmDetectionAnalyzer analyzer({}, log.sink());
  const auto result = analyzer.analyze_samples(SampleMatrix(441000, 2));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->index(), 0u);
  EXPECT_EQ(result->window_size(), 441000u);
  EXPECT_EQ(result->bpm().bpm(), 120.0f);
  EXPECT_EQ(log.lines, std::vector<std::string>{"guessed 120 BPM"});
}

TEST(BpmDetection, ClickTracks) {
  // The half-second peak grid folds fast tempi: 175 BPM reads as 117, 180 as 120.
  const std::pair<double, float> cases[] = {{90, 90},   {100, 100}, {110, 110}, {120, 120},
                                            {128, 128}, {140, 140}, {150, 150}, {160, 160},
                                            {175, 117}, {180, 120}};
  Logged log;
  BpmDetectionAnalyzer analyzer({}, log.sink());
  for (auto [tempo, expected] : cases) {
    const auto result = analyzer.analyze_samples(test::click_track(tempo));
    ASSERT_TRUE(result.ok()) << tempo;
    EXPECT_EQ(result->bpm().bpm(), expected) << tempo;
  }
  EXPECT_EQ(log.lines[4], "guessed 128 BPM");
}

// At 48000 Hz the window is ten seconds of that rate and intervals convert at
// it: a track reads its true tempo (golden_model.py tables 48000). Analysed as
// if it were 44100 Hz, a 48000 Hz track reads 110 for 120.
TEST(BpmDetection, ClickTracksAt48kHz) {
  Logged log;
  BpmDetectionAnalyzer analyzer({.sample_rate = 48000}, log.sink());
  EXPECT_EQ(analyzer.window_size(), 480000u);
  EXPECT_EQ(analyzer.chunk_size(), 24000u);
  // The same length, designed for the band at this rate.
  EXPECT_EQ(analyzer.taps().size(), 599u);
  EXPECT_NE(analyzer.taps(), BpmDetectionAnalyzer().taps());
  const std::pair<double, float> cases[] = {{90, 90},   {100, 100}, {120, 120}, {128, 128},
                                            {140, 140}, {150, 150}, {175, 117}};
  for (auto [tempo, expected] : cases) {
    const auto result = analyzer.analyze_samples(test::click_track(tempo, 480000, 48000));
    ASSERT_TRUE(result.ok()) << tempo;
    EXPECT_EQ(result->window_size(), 480000u);
    EXPECT_EQ(result->bpm().bpm(), expected) << tempo;
  }

  BpmDetectionAnalyzer assuming_44100({}, log.sink());
  const auto misread = assuming_44100.analyze_samples(test::click_track(120, 441000, 48000));
  ASSERT_TRUE(misread.ok());
  EXPECT_EQ(misread->bpm().bpm(), 110.0f);
}

TEST(BpmDetection, TooShortForFourChunks) {
  Logged log;
  BpmDetectionAnalyzer analyzer({}, log.sink());
  const auto short_window = analyzer.analyze_samples(SampleMatrix(87901, 1));
  ASSERT_FALSE(short_window.ok());
  EXPECT_EQ(short_window.error(), "did not find sufficient matches");
  EXPECT_TRUE(log.lines.empty());
  const auto four_chunks = analyzer.analyze_samples(SampleMatrix(87902, 1));
  ASSERT_TRUE(four_chunks.ok());
  EXPECT_EQ(four_chunks->bpm().bpm(), 120.0f);
}

TEST(BpmDetection, IntervalsFoldIntoNinetyTo180) {
  // Interval in samples at 44100 Hz -> folded, rounded tempo.
  const std::pair<std::size_t, float> cases[] = {
      {97020, 109},  // 2.2 s: 27.27 -> 54.5 -> 109.1
      {13230, 100},  // 0.3 s: 200 -> 100
      {58800, 90},   // 45 doubles to exactly 90
      {14700, 180},  // 180 stays
      {14618, 91},   // 181.01 -> 90.505
      {14619, 90},   // 180.9987 -> 90.499
      {22050, 120}, {44100, 120}, {66150, 160}};
  for (auto [interval, tempo] : cases) {
    const Peak peaks[] = {{1000, 5}, {1000 + interval, 5}};
    const auto groups = find_intervals(peaks, 44100);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].tempo, tempo) << interval;
    EXPECT_EQ(groups[0].count, 1u);
  }
}

TEST(BpmDetection, MostFrequentTempoWinsAndTiesKeepTheFirst) {
  // 0.5 s and 1.0 s both fold to 120.
  const Peak common[] = {{0, 1}, {22050, 1}, {44100, 1}};
  auto groups = find_intervals(common, 44100);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].count, 3u);
  // 100, 109 and 120 once each: the first group made wins.
  const Peak tie[] = {{0, 1}, {26460, 1}, {48510, 1}};
  groups = find_intervals(tie, 44100);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].tempo, 100.0f);
  EXPECT_EQ(groups[1].tempo, 109.0f);
  EXPECT_EQ(groups[2].tempo, 120.0f);
  EXPECT_FALSE(estimate_tempo(std::vector<std::int16_t>(3 * 22050, 0), 22050, 44100).ok());
}

TEST(BpmDetection, PeaksTakeLastOfEqualsAndKeepLouderHalfInTimeOrder) {
  std::vector<std::int16_t> z(10 * 4, 0);
  z[1] = 7;                 // chunk 0: single maximum
  z[12] = 3, z[15] = 3;     // chunk 1: the later of two equal maxima
  z[22] = 9;                // chunk 2
  z[33] = -1;               // chunk 3: all others 0, last 0 wins
  const auto peaks = detect_peaks(z, 10);
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_EQ(peaks[0].position, 1u);
  EXPECT_EQ(peaks[1].position, 22u);
  EXPECT_EQ(peaks[1].amplitude, 9);

  const std::vector<std::int16_t> flat(40, 0);
  const auto ties = detect_peaks(flat, 10);
  ASSERT_EQ(ties.size(), 2u);
  EXPECT_EQ(ties[0].position, 9u);
  EXPECT_EQ(ties[1].position, 19u);
}

TEST(BpmDetection, QuantisationTruncatesAndZeroesOutOfRange) {
  const std::vector<double> y = {0.5, -0.5, 1.0, -1.0, 1.0001, -1.00002, -1.0001, NAN, 3e-5};
  std::vector<std::int16_t> z;
  quantize(y, z);
  EXPECT_EQ(z, (std::vector<std::int16_t>{16383, -16383, 32767, -32767, 0, -32768, 0, 0, 0}));
}

// The analyzer filters through FFTs; the direct sliding sum must give the
// same signal within one quantisation step and the same tempo.
TEST(BpmDetection, FftPathMatchesDirectConvolution) {
  std::mt19937 random(3);
  std::normal_distribution<float> gauss(0.0f, 0.2f);
  SampleMatrix noise(441000, 2), mix = test::click_track(128);
  for (float& v : noise.data) v = gauss(random);
  const SampleMatrix tones = test::two_tones(441000, 0);
  for (std::size_t i = 0; i < mix.data.size(); ++i) {
    mix.data[i] = 0.6f * mix.data[i] + 0.3f * tones.data[i] + 0.05f * gauss(random);
  }
  const SampleMatrix signals[] = {SampleMatrix(441000, 2), test::click_track(100),
                                  test::click_track(150), noise, mix};
  Logged log;
  BpmDetectionAnalyzer analyzer({}, log.sink());
  FftConvolution fast(analyzer.taps());
  for (std::size_t s = 0; s < std::size(signals); ++s) {
    SCOPED_TRACE(s);
    std::vector<double> x;
    frame_envelope(signals[s], x);
    const std::vector<double> direct = filters::convolve(analyzer.taps(), x);
    std::vector<double> via_fft;
    fast.apply(x, via_fft);
    ASSERT_EQ(via_fft.size(), direct.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
      worst = std::max(worst, std::fabs(via_fft[i] - direct[i]));
    }
    EXPECT_LT(worst, 1e-12);
    std::vector<std::int16_t> z_direct, z_fast;
    quantize(direct, z_direct);
    quantize(via_fft, z_fast);
    for (std::size_t i = 0; i < z_direct.size(); ++i) {
      ASSERT_LE(std::abs(z_direct[i] - z_fast[i]), 1) << i;
    }
    const auto expected = estimate_tempo(z_direct, analyzer.chunk_size(), 44100);
    const auto got = analyzer.analyze_samples(signals[s]);
    ASSERT_TRUE(expected.ok() && got.ok());
    EXPECT_EQ(got->bpm().bpm(), *expected);
  }
}

TEST(FftConvolution, MatchesDirectFormOnShortAndOddShapes) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (auto [n_taps, n_signal] : {std::pair{3, 4}, {1, 1}, {4, 2}, {599, 100}, {599, 20000},
                                  {0, 5}, {10, 0}, {599, 20001}}) {
    std::vector<double> taps(n_taps), signal(n_signal);
    for (double& t : taps) t = value(random);
    for (double& x : signal) x = value(random);
    // One infinity: NaN and infinity stay near it as in the direct form.
    if (n_signal == 20001) signal[10000] = INFINITY;
    const std::vector<double> direct = filters::convolve(taps, signal);
    std::vector<double> via_fft = {42.0};
    FftConvolution(taps).apply(signal, via_fft);
    ASSERT_EQ(via_fft.size(), direct.size()) << n_taps << "x" << n_signal;
    for (std::size_t i = 0; i < direct.size(); ++i) {
      if (std::isfinite(direct[i])) {
        EXPECT_NEAR(via_fft[i], direct[i], 1e-12);
      } else {
        EXPECT_EQ(std::isnan(via_fft[i]), std::isnan(direct[i]));
      }
    }
  }
}

}  // namespace
}  // namespace vorlo
