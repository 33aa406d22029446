/*
 * Checks the Hamming window's end and centre values, the real FFT's bin count and unscaled sums
 * for constant and alternating input, and its refusal of lengths that are not powers of two from 2
 * to 4096. It also checks the spectral analyzer's descriptor and default window size.
 */
#include <gtest/gtest.h>

#include "analysis/fft.h"
#include "analysis/spectral.h"
#include "analysis/window.h"

namespace vorlo {
namespace {

TEST(HammingWindow, EndsAreEightHundredthsAndMiddleJustBelowOne) {
  const Window w = Window::hamming(2048);
  ASSERT_EQ(w.size, 2048u);
  ASSERT_EQ(w.values.size(), 2048u);
  // A Hamming window's ends are 0.54 - 0.46 = 0.08; the expected float carries the rounding of
  // that sum.
  EXPECT_FLOAT_EQ(w.values[0], 0.08000001f);
  EXPECT_FLOAT_EQ(w.values[2047], 0.08000001f);
  EXPECT_FLOAT_EQ(w.values[1], 0.08000219f);
  // Samples 1023 and 1024 are equal, so the even-length window peaks between them and no sample
  // reaches 1.
  EXPECT_FLOAT_EQ(w.values[1023], 0.9999995f);
  EXPECT_FLOAT_EQ(w.values[1024], 0.9999995f);
  EXPECT_LT(w.values[1023], 1.0f);
}

TEST(RealFft, ConstantInputHasOnlyTheZeroBin) {
  RealFft fft = RealFft::create(2048).value();
  for (float& x : fft.input()) x = 0.25f;
  const auto bins = fft.transform();
  // A real transform of N samples gives N/2 + 1 bins: 2048 / 2 + 1 = 1025.
  ASSERT_EQ(bins.size(), 1025u);
  // The transform is unscaled, so bin 0 is the plain sum: 2048 × 0.25 = 512.
  EXPECT_FLOAT_EQ(bins[0].real(), 512.0f);
  EXPECT_EQ(bins[0].imag(), 0.0f);
  for (std::size_t k = 1; k < bins.size(); ++k) EXPECT_EQ(std::abs(bins[k]), 0.0f) << k;
}

TEST(RealFft, NyquistBinIsRealAndUnscaled) {
  RealFft fft = RealFft::create(8).value();
  const float alternating[8] = {1, -1, 1, -1, 1, -1, 1, -1};
  std::copy(std::begin(alternating), std::end(alternating), fft.input().begin());
  const auto bins = fft.transform();
  ASSERT_EQ(bins.size(), 5u);
  // Bin N/2 = 4 is the Nyquist bin; alternating ±1 sums there to 8 × 1, with no division by N.
  EXPECT_FLOAT_EQ(bins[4].real(), 8.0f);
  EXPECT_EQ(bins[4].imag(), 0.0f);
  EXPECT_EQ(std::abs(bins[0]), 0.0f);
}

TEST(RealFft, RefusesLengthsOutsidePowersOfTwoUpTo4096) {
  // 0 and 1 are below 2, 1000 and 3000 are not powers of two, and 8192 is above 4096.
  for (std::size_t length : {0u, 1u, 1000u, 3000u, 8192u}) {
    auto fft = RealFft::create(length);
    ASSERT_FALSE(fft.ok()) << length;
    EXPECT_EQ(to_string(fft.error()),
              "fft error: sample buffer length must be power of two between 2 and 4096, but is " +
                  std::to_string(length));
  }
  // Both bounds of the range are accepted.
  for (std::size_t length : {2u, 4096u}) EXPECT_TRUE(RealFft::create(length).ok()) << length;
}

TEST(SpectralAnalyzer, DescriptorNamesItWithoutInput) {
  SpectralAnalyzer analyzer;
  EXPECT_EQ(analyzer.descriptor().name(), "SpectralAnalyzer");
  EXPECT_FALSE(analyzer.descriptor().has_input());
  EXPECT_EQ(analyzer.window_size(), 2048u);
}

}  // namespace
}  // namespace vorlo
