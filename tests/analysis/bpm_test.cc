#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <span>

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
  std::vector<std::int16_t> z(y.size());
  quantize(y, z);
  EXPECT_EQ(z, (std::vector<std::int16_t>{16383, -16383, 32767, -32767, 0, -32768, 0, 0, 0}));
}

// The reference: the envelope through filters::convolve, quantised.
std::vector<std::int16_t> direct_z(std::span<const double> taps, const SampleMatrix& window) {
  std::vector<double> x;
  frame_envelope(window, x);
  const std::vector<double> y = filters::convolve(taps, x);
  std::vector<std::int16_t> z(y.size());
  quantize(y, z);
  return z;
}

// A loud, busy stream: a click track under two tones and noise.
SampleMatrix busy_stream(std::size_t frames) {
  std::mt19937 random(3);
  std::normal_distribution<float> gauss(0.0f, 0.2f);
  SampleMatrix mix = test::click_track(128, frames);
  const SampleMatrix tones = test::two_tones(frames, 0);
  for (std::size_t i = 0; i < mix.data.size(); ++i) {
    mix.data[i] = 0.6f * mix.data[i] + 0.3f * tones.data[i] + 0.05f * gauss(random);
  }
  return mix;
}

// Frames end - window .. end - 1 of `stream` (zeros before its start), in a
// ring as the analyzer node keeps them: frame p in row p mod window.
SampleMatrix ring_ending_at(const SampleMatrix& stream, std::size_t end, std::size_t window) {
  SampleMatrix rows(window, stream.channels);
  for (std::size_t p = std::max(end, window) - window; p < end; ++p) {
    for (std::size_t c = 0; c < stream.channels; ++c) rows.at(p % window, c) = stream.at(p, c);
  }
  return rows;
}

TEST(SlidingBandPass, WeightedSumsEqualTheDirectFormBitForBit) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (auto [n_taps, n_signal] : {std::pair{3, 4}, {1, 1}, {4, 2}, {2, 3}, {599, 100}, {599, 20000},
                                  {0, 5}, {10, 0}, {17, 40}, {599, 20001}}) {
    SCOPED_TRACE(testing::Message() << n_taps << " taps x " << n_signal);
    std::vector<double> taps(n_taps), signal(n_signal);
    for (double& t : taps) t = value(random);
    for (double& x : signal) x = value(random);
    // An infinity and a NaN spread to exactly the outputs the direct form spreads them to.
    if (n_signal == 20001) signal[10000] = INFINITY, signal[15000] = NAN;
    const std::vector<double> direct = filters::convolve(taps, signal);
    // Zeros around the signal stand for the samples outside it.
    const std::size_t lead = taps.size() / 2;
    std::vector<double> padded(std::max(direct.size() + taps.size(), lead + signal.size() + 1),
                               0.0);
    std::copy(signal.begin(), signal.end(), padded.begin() + lead);
    std::vector<double> sums(direct.size(), 42.0);
    weighted_sums(taps, padded.data(), sums.size(), sums.data());
    for (std::size_t i = 0; i < direct.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(sums[i]), std::bit_cast<std::uint64_t>(direct[i]))
          << i << ": " << sums[i] << " vs " << direct[i];
    }
  }
}

// Windows that slide by every kind of step give what the direct form gives for
// each of them: moved on by nothing, by less than the taps, by a capture
// period, by most of the window, by all of it and more, moved back, and a
// window without a position; and another channel count starts afresh. Besides
// the band-pass, random taps whose every term shows in the quantised output:
// the band-pass's outermost taps are too small for a wrong edge to show.
TEST(SlidingBandPass, SlidingWindowsEqualTheDirectForm) {
  std::mt19937 random(9);
  std::uniform_real_distribution<double> value(-2.0 / 599, 2.0 / 599);
  std::vector<double> random_taps(599);
  for (double& t : random_taps) t = value(random);
  constexpr std::size_t kWindow = 6000;
  const SampleMatrix stream = busy_stream(60000);
  struct Step {
    std::size_t end;
    bool positioned;
  };
  const Step steps[] = {{0, true},     {300, true},   {300, true},   {301, true},   {500, true},
                        {1100, true},  {1356, true},  {2062, true},  {2062 + 5402, true},
                        {8000, true},  {8001, false}, {8002, true},  {9003, true},  {15003, true},
                        {22000, true}, {21000, true}, {21706, true}, {21706 + 5999, true}};
  for (const std::vector<double>& taps : {BpmDetectionAnalyzer().taps(), random_taps}) {
    SlidingBandPass band_pass(taps);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.end);
      const SampleMatrix rows = ring_ending_at(stream, step.end, kWindow);
      const RingWindow window{rows, step.end % kWindow};
      const std::span<const std::int16_t> z = band_pass.filter(
          window, step.positioned ? std::optional<std::uint64_t>(step.end) : std::nullopt);
      ASSERT_EQ(std::vector<std::int16_t>(z.begin(), z.end()), direct_z(taps, window.unrolled()));
    }
    SampleMatrix mono(kWindow, 1);
    for (std::size_t f = 0; f < kWindow; ++f) mono.at(f, 0) = stream.at(30000 + f, 1);
    const std::span<const std::int16_t> z = band_pass.filter(RingWindow{mono}, 21706 + 5999 + 100);
    EXPECT_EQ(std::vector<std::int16_t>(z.begin(), z.end()), direct_z(taps, mono));
  }
}

// The analyzer's tempi, from whole windows and from windows sliding along a
// stream at the server's pace and faster, are those of the direct computation.
TEST(BpmDetection, TemposEqualThoseOfTheDirectComputation) {
  std::mt19937 random(3);
  std::normal_distribution<float> gauss(0.0f, 0.2f);
  SampleMatrix noise(441000, 2);
  for (float& v : noise.data) v = gauss(random);
  const SampleMatrix stream = busy_stream(441000 + 60000);
  const SampleMatrix whole[] = {SampleMatrix(441000, 2), test::click_track(100),
                                test::click_track(150), noise};
  Logged log;
  BpmDetectionAnalyzer analyzer({}, log.sink());
  const auto expect_direct_tempo = [&](const SampleMatrix& window, const auto& got) {
    const auto expected =
        estimate_tempo(direct_z(analyzer.taps(), window), analyzer.chunk_size(), 44100);
    ASSERT_TRUE(expected.ok() && got.ok());
    EXPECT_EQ(got->bpm().bpm(), *expected);
  };
  for (const SampleMatrix& window : whole) {
    expect_direct_tempo(window, analyzer.analyze_samples(window));
  }
  // 706 frames is one 16 ms tick at 44100 Hz.
  for (std::size_t end : {441000u, 441706u, 441706u, 442412u, 464462u, 500000u}) {
    SCOPED_TRACE(end);
    const SampleMatrix rows = ring_ending_at(stream, end, 441000);
    const RingWindow window{rows, end % 441000};
    expect_direct_tempo(window.unrolled(), analyzer.analyze_window(window, end));
  }
}

}  // namespace
}  // namespace vorlo
