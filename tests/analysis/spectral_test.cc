/*
 * Checks SpectralAnalyzer against fixed band tables across windows. The cases cover silence, three
 * consecutive two-tone windows at 44100 and 48000 Hz, and the reduction of each frame to its
 * largest-magnitude sample. They also cover state carried from one call to the next, another band
 * count, and recovery after long silence. spectral_of unwraps a result and checks the fields
 * shared by every window in these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/spectral.h"
#include "spectral_golden.h"
#include "test_signals.h"

namespace vorlo {
namespace {

const proto::audio::analysis::SpectralAudioAnalysisResult& spectral_of(
    const Result<proto::audio::analysis::AudioAnalysisResult, std::string>& result) {
  EXPECT_TRUE(result.ok());
  // analyze_samples reports index 0 on every call made here, including later windows.
  EXPECT_EQ(result->index(), 0u);
  EXPECT_EQ(result->window_size(), 2048u);
  EXPECT_TRUE(result->has_spectral());
  return result->spectral();
}

TEST(SpectralAnalyzer, FirstSilentWindow) {
  SpectralAnalyzer analyzer;
  // The input is 2048 frames of two silent channels.
  const auto result = analyzer.analyze_samples(SampleMatrix(2048, 2));
  const auto& spectral = spectral_of(result);
  EXPECT_EQ(spectral.num_bands(), 24u);
  EXPECT_EQ(spectral.peak(), 0.0f);
  ASSERT_EQ(spectral.bands_size(), 24);
  // After one silent window every band holds the same value, 0.0025 / 0.099025 ≈ 0.02525, while
  // the peak stays 0.
  for (float band : spectral.bands()) EXPECT_NEAR(band, 0.0025 / 0.099025, 1e-8);
  for (float gain : analyzer.gain_filter().value()) EXPECT_FLOAT_EQ(gain, 0.099f);
}

TEST(SpectralAnalyzer, ConsecutiveWindowsOfTwoTonesAtEachRate) {
  struct Case {
    std::uint32_t rate;
    float peak;
    // This is a reference to one of the three-windows-by-24-bands golden tables.
    const float (&bands)[3][24];
  };
  const Case cases[] = {{44100, test::kTwoTonesPeak, test::kTwoTonesBands},
                        {48000, test::kTwoTonesPeak48k, test::kTwoTonesBands48k}};
  for (const Case& c : cases) {
    // The other options keep their defaults, so only the rate differs between the cases.
    SpectralAnalyzer analyzer(SpectralAnalyzerOptions{.sample_rate = c.rate});
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, window " << k);
      // Windows start 735 frames apart at both rates, so both tables assume that hop.
      const auto result = analyzer.analyze_samples(test::two_tones(2048, k * 735, c.rate));
      const auto& spectral = spectral_of(result);
      EXPECT_FLOAT_EQ(spectral.peak(), c.peak);
      ASSERT_EQ(spectral.bands_size(), 24);
      // The reference transform runs in double precision.
      for (int b = 0; b < 24; ++b) EXPECT_NEAR(spectral.bands(b), c.bands[k][b], 1e-4 * c.bands[k][b]);
    }
  }
}

TEST(SpectralAnalyzer, OnlyTheLargestMagnitudePerFrameCounts) {
  const SampleMatrix stereo = test::two_tones(2048, 0);
  SampleMatrix mono(2048, 1), doubled(2048, 2), inverted(2048, 2);
  for (std::size_t t = 0; t < 2048; ++t) {
    const float a = stereo.at(t, 0), b = stereo.at(t, 1);
    // Keeps the sample with the larger magnitude, preferring the left channel on a tie.
    const float louder = std::fabs(a) >= std::fabs(b) ? a : b;
    mono.at(t, 0) = louder;
    doubled.at(t, 0) = doubled.at(t, 1) = louder;
    inverted.at(t, 0) = -a;  // stronger negative half-waves
    inverted.at(t, 1) = -b;
  }
  SpectralAnalyzer reference;
  const auto expected = reference.analyze_samples(stereo)->spectral();
  // Each variant must give output bit-identical to the stereo source: mono, both channels equal,
  // or both negated.
  for (const SampleMatrix* variant : {&mono, &doubled, &inverted}) {
    // A fresh analyzer per variant keeps carried state from telling the runs apart.
    SpectralAnalyzer analyzer;
    const auto got = analyzer.analyze_samples(*variant)->spectral();
    EXPECT_EQ(got.peak(), expected.peak());
    for (int b = 0; b < 24; ++b) EXPECT_EQ(got.bands(b), expected.bands(b)) << b;
  }
}

TEST(SpectralAnalyzer, StateCarriesBetweenWindows) {
  SpectralAnalyzer analyzer;
  const auto first = analyzer.analyze_samples(test::two_tones(2048, 0))->spectral();
  const auto second = analyzer.analyze_samples(test::two_tones(2048, 0))->spectral();
  // The same input twice gives different bands because the gain state has moved between calls.
  EXPECT_NE(first.bands(1), second.bands(1));
}

TEST(SpectralAnalyzer, OtherBandCounts) {
  SpectralAnalyzer analyzer(SpectralAnalyzerOptions{.bands = 8});
  const auto result = analyzer.analyze_samples(test::two_tones(2048, 0));
  EXPECT_EQ(result->spectral().num_bands(), 8u);
  EXPECT_EQ(result->spectral().bands_size(), 8);
}

TEST(SpectralAnalyzer, LongSilenceLeavesSubnormalGainsAndSoundRecovers) {
  SpectralAnalyzer analyzer;
  proto::audio::analysis::SpectralAudioAnalysisResult last;
  // 10000 silent windows drive every gain down into the subnormal range.
  for (int k = 0; k < 10000; ++k) last = analyzer.analyze_samples(SampleMatrix(2048, 2))->spectral();
  // 0.99 * g rounds back to g once g is 50 steps of the smallest subnormal.
  const float settled = 50 * std::numeric_limits<float>::denorm_min();
  // 50 × 1.4e-45 = 7.0e-44.
  EXPECT_FLOAT_EQ(settled, 7.00649232e-44f);
  for (float gain : analyzer.gain_filter().value()) EXPECT_EQ(gain, settled);
  // After long silence the bands read 0, unlike the 0.025 after one silent window.
  for (float band : last.bands()) EXPECT_EQ(band, 0.0f);

  const auto sound = analyzer.analyze_samples(test::two_tones(2048, 0))->spectral();
  // The subnormal gains must not turn the bands into infinity or NaN once sound returns.
  for (float band : sound.bands()) EXPECT_TRUE(std::isfinite(band));
  EXPECT_GT(sound.bands(0), 0.0f);
}

}  // namespace
}  // namespace vorlo
