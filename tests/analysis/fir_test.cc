/*
 * Checks the FIR helpers against fixed values: how a cutoff is normalised, how many taps a
 * bandwidth gives, and the shape and DC gain of the lowpass, highpass and bandpass taps. It also
 * checks the assertion on reversed bandpass edges and how convolve lines its output up with the
 * signal. gain_at measures a filter's frequency response by evaluating the Fourier transform of
 * its taps at one frequency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

#include "common/filters.h"

namespace vorlo::filters {
namespace {

double sum(const std::vector<double>& taps) { return std::accumulate(taps.begin(), taps.end(), 0.0); }

// |H(f)| of the taps used as a filter at 44100 Hz.
double gain_at(const std::vector<double>& taps, double hz) {
  // Sums taps[n]·e^(−i2π·hz·n/44100); taking the magnitude drops the phase that the filter's delay
  // adds.
  std::complex<double> h = 0.0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    h += taps[n] * std::polar(1.0, -2.0 * std::numbers::pi * hz / 44100.0 * static_cast<double>(n));
  }
  return std::abs(h);
}

TEST(Fir, CutoffIsNormalisedBySampleRate) {
  // A cutoff is frequency over sample rate: 150 / 44100 = 0.0034013...
  EXPECT_DOUBLE_EQ(cutoff_from_frequency(44100, 150.0), 0.0034013605442176869);
  EXPECT_DOUBLE_EQ(cutoff_from_frequency(44100, 100.0), 0.0022675736961451248);
}

TEST(Fir, LengthIsEvenCeilingOfFourOverBandwidth) {
  // The tap count is 4 / bandwidth rounded up to an even number: 4 / 0.015 = 266.7 gives 268, and
  // 4 / 0.03 = 133.3 gives 134.
  const std::pair<double, std::size_t> cases[] = {{0.01, 400}, {0.015, 268}, {0.03, 134}, {0.05, 80}};
  for (auto [bandwidth, taps] : cases) {
    EXPECT_EQ(lowpass_filter(0.1, bandwidth).size(), taps) << bandwidth;
    EXPECT_EQ(highpass_filter(0.1, bandwidth).size(), taps) << bandwidth;
  }
}

TEST(Fir, LowpassIsSymmetricWithUnitGain) {
  const std::vector<double> h = lowpass_filter(150.0 / 44100.0, 0.01);
  ASSERT_EQ(h.size(), 400u);
  EXPECT_NEAR(sum(h), 1.0, 1e-12);
  // An even length of 400 mirrors about the midpoint between taps 199 and 200.
  for (std::size_t n = 0; n < 400; ++n) EXPECT_NEAR(h[n], h[399 - n], 1e-16) << n;
  EXPECT_NEAR(h[199], 0.0078994080411660082, 1e-15);
  // The outermost tap is about 2e-20, so the ends of the filter are close to zero.
  EXPECT_NEAR(h[0], 2.3166927574911676e-20, 1e-30);
}

TEST(Fir, HighpassHasItsImpulseAtHalfLength) {
  const std::vector<double> g = highpass_filter(100.0 / 44100.0, 0.01);
  ASSERT_EQ(g.size(), 400u);
  // A highpass passes no DC, so its taps sum to zero.
  EXPECT_NEAR(sum(g), 0.0, 1e-12);
  // g[200] and −g[199] add up to exactly 1. This fits a unit impulse at 400 / 2 = 200 minus a
  // symmetric lowpass whose two centre taps are each 0.0068.
  EXPECT_NEAR(g[200], 0.9931939888407163, 1e-15);
  EXPECT_NEAR(g[199], -0.0068060111592837449, 1e-15);
  EXPECT_GT(g[200] - g[199], 0.99);  // the impulse sits right of the centre
}

TEST(Fir, BandpassAroundTheBeatRange) {
  const std::vector<double> bp = bandpass_filter(100.0 / 44100.0, 150.0 / 44100.0, 0.01);
  // An odd length of 599 puts the centre tap at index 299.
  ASSERT_EQ(bp.size(), 599u);
  // The sum of the taps is the gain at 0 Hz, the first entry of gains below.
  EXPECT_NEAR(sum(bp), 0.0023912407804465019, 1e-15);
  EXPECT_NEAR(bp[299], -0.001199106804075782, 1e-15);
  EXPECT_NEAR(bp[0], -0.00012529501769280508, 1e-16);
  // The gain peaks near 150 Hz at about 0.31 and falls to below 0.001 from 1000 Hz up.
  const std::pair<double, double> gains[] = {{0, 0.00239124},  {100, 0.219362}, {125, 0.277286},
                                             {150, 0.30775},   {200, 0.277616}, {300, 0.0763538},
                                             {1000, 0.000838499}, {5000, 0.000175395}};
  for (auto [hz, gain] : gains) EXPECT_NEAR(gain_at(bp, hz), gain, 1e-6) << hz;
}

TEST(FirDeathTest, BandpassRefusesReversedEdges) {
  // A low edge above the high edge aborts through the assertion instead of returning taps.
  EXPECT_DEATH(bandpass_filter(0.2, 0.1, 0.01), "assertion failed: low_frequency <= high_frequency");
}

TEST(Convolve, SlidingSumAlignedWithTheSignal) {
  const std::vector<double> taps = {1, 2, 3};
  // The expected values fit output[i] = Σ taps[k]·signal[i − h + k], with h = taps / 2 and zeros
  // outside the signal. Here out[0] = 2·1, out[1] = 1·1, and the rest are 0.
  EXPECT_EQ(convolve(taps, std::vector<double>{1, 0, 0, 0}), (std::vector<double>{2, 1, 0, 0}));
  EXPECT_EQ(convolve(taps, std::vector<double>{0, 1, 0, 0, 0}),
            (std::vector<double>{3, 2, 1, 0, 0}));
  // The output length is signal length + h − 1: one tap on one sample gives 0 values, and an empty
  // signal gives none.
  EXPECT_TRUE(convolve(std::vector<double>{5}, std::vector<double>{7}).empty());
  EXPECT_TRUE(convolve(taps, std::vector<double>{}).empty());
  // With no taps, h = 0, so three samples give two zeros.
  EXPECT_EQ(convolve(std::vector<double>{}, std::vector<double>{1, 2, 3}),
            (std::vector<double>{0, 0}));
  // Four taps: h = 2, so the output runs one value past the end of the signal.
  EXPECT_EQ(convolve(std::vector<double>{1, 10, 100, 1000}, std::vector<double>{1, 2}),
            (std::vector<double>{2100, 210, 21}));
}

}  // namespace
}  // namespace vorlo::filters
