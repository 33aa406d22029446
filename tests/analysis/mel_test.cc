/*
 * Checks the mel conversions and FilterBank, a row-major matrix of triangle weights with one row
 * per band and one column per FFT bin. The spectral analyzer's bank is checked at 44100 and 48000
 * Hz through its edge frequencies and, for chosen rows, the span of nonzero bins with their edge
 * and peak weights. Further tests cover the Slaney-normalised default bank, a bank with equal
 * edges, and apply. Each Row names the first and last bin that may be nonzero and the weights
 * expected at and near them, and expect_row checks one such row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/mel.h"

namespace vorlo {
namespace {

// The bank the spectral analyzer uses.
MelParameters spectral_parameters(std::uint32_t sample_rate = 44100) {
  // These are 24 HTK-scale bands from 200 to 12000 Hz on a 2048-point FFT, without area
  // normalisation, so each triangle peaks near 1.
  return {.n_mels = 24, .n_fft = 2048, .fmin = 200.0f, .fmax = 12000.0f, .sample_rate = sample_rate,
          .htk = true, .norm = std::nullopt};
}

struct Row {
  std::size_t band, first, last, peak_bin;
  float peak, at_first, after_first, at_last;
};

// Row `band` is zero outside first..last and has the given values there.
void expect_row(const FilterBank& bank, const Row& row) {
  SCOPED_TRACE(row.band);
  for (std::size_t bin = 0; bin < bank.bins(); ++bin) {
    // Every bin outside the span must hold exactly zero, not merely a small value.
    if (bin < row.first || bin > row.last) {
      EXPECT_EQ(bank.weight(row.band, bin), 0.0f) << bin;
    }
  }
  EXPECT_NEAR(bank.weight(row.band, row.first), row.at_first, 2e-6f);
  EXPECT_NEAR(bank.weight(row.band, row.first + 1), row.after_first, 2e-6f);
  EXPECT_NEAR(bank.weight(row.band, row.last), row.at_last, 2e-6f);
  EXPECT_NEAR(bank.weight(row.band, row.peak_bin), row.peak, 2e-6f);
}

TEST(MelScale, KnownPoints) {
  // Without htk the scale is linear at these points: 500 Hz gives 7.5 and 1000 Hz gives 15.
  EXPECT_FLOAT_EQ(hz_to_mel(700.0f, true), 781.172852f);
  EXPECT_FLOAT_EQ(hz_to_mel(1000.0f, false), 15.000001f);
  EXPECT_FLOAT_EQ(hz_to_mel(500.0f, false), 7.50000048f);
  EXPECT_FLOAT_EQ(mel_to_hz(20.0f, false), 1410.23853f);
  EXPECT_FLOAT_EQ(mel_to_hz(1000.0f, true), 1000.02173f);
}

TEST(FilterBank, SpectralBankEdgesAndTriangles) {
  const FilterBank bank(spectral_parameters());
  ASSERT_EQ(bank.bands(), 24u);
  // A 2048-point FFT has 2048 / 2 + 1 = 1025 bins.
  ASSERT_EQ(bank.bins(), 1025u);
  ASSERT_EQ(bank.weights().size(), 24u * 1025u);
  // Bins are 44100 / 2048 = 21.533 Hz apart, up to the Nyquist frequency of 22050 Hz.
  EXPECT_FLOAT_EQ(bank.fft_frequencies()[1], 21.5332031f);
  EXPECT_FLOAT_EQ(bank.fft_frequencies()[1024], 22050.0f);

  // Band b rises from edge b, peaks at b + 1 and falls to b + 2, so 24 bands need 26 shared edges.
  const float edges[26] = {199.999908f, 300.518066f, 412.262787f, 536.487854f, 674.587219f,
                           828.110413f, 998.780212f, 1188.51147f, 1399.43323f, 1633.91223f,
                           1894.57959f, 2184.35986f, 2506.50464f, 2864.62866f, 3262.75098f,
                           3705.33789f, 4197.35645f, 4744.32568f, 5352.3833f,  6028.35693f,
                           6779.82422f, 7615.22412f, 8543.92285f, 9576.34863f, 10724.0781f,
                           12000.002f};
  ASSERT_EQ(bank.mel_frequencies().size(), 26u);
  // The reference's float32 log10 and pow differ from libm's by a few ulps.
  for (std::size_t i = 0; i < 26; ++i) {
    EXPECT_NEAR(bank.mel_frequencies()[i], edges[i], 1e-6f * edges[i]) << i;
  }

  const Row rows[] = {
      {0, 10, 19, 14, 0.991527319f, 0.152530879f, 0.366752893f, 0.0280275214f},
      {11, 102, 133, 116, 0.973139167f, 0.0373336971f, 0.104176946f, 0.00198994321f},
      {23, 445, 557, 498, 0.999526918f, 0.00516389776f, 0.0239254646f, 0.0047085979f},
  };
  for (const Row& row : rows) expect_row(bank, row);
  // Nothing below 200 Hz or above 12000 Hz.
  for (std::size_t band = 0; band < 24; ++band) {
    for (std::size_t bin = 0; bin < 1025; ++bin) {
      const float hz = bank.fft_frequencies()[bin];
      if (hz < 200.0f || hz > 12000.0f) {
        EXPECT_EQ(bank.weight(band, bin), 0.0f);
      }
      // No weight exceeds 1, since the rows are not normalised.
      EXPECT_LE(bank.weight(band, bin), 1.0f);
    }
  }
}

// At 48000 Hz the bins are 23.4375 Hz apart, so the same band edges fall on
// lower bins (golden_model.py tables 48000).
TEST(FilterBank, SpectralBankAt48kHz) {
  const FilterBank bank(spectral_parameters(48000));
  ASSERT_EQ(bank.bins(), 1025u);
  EXPECT_FLOAT_EQ(bank.fft_frequencies()[1], 23.4375f);
  EXPECT_FLOAT_EQ(bank.fft_frequencies()[1024], 24000.0f);
  // Edges are set in Hz from fmin, fmax and n_mels alone, so the rate does not move them.
  EXPECT_EQ(bank.mel_frequencies(), FilterBank(spectral_parameters()).mel_frequencies());
  const Row rows[] = {
      {0, 9, 17, 13, 0.96268785f, 0.108812094f, 0.34197894f, 0.12372206f},
      {11, 94, 122, 107, 0.996348f, 0.058250632f, 0.13100518f, 0.014669952f},
      {23, 409, 512, 458, 0.9919299f, 0.008354641f, 0.028775392f, 1.5307536e-06f},
  };
  for (const Row& row : rows) expect_row(bank, row);
}

TEST(FilterBank, DefaultsAreSlaneyAreaNormalised) {
  // The default bank has 128 bands over 513 bins, so its FFT size is 1024.
  const FilterBank bank;
  ASSERT_EQ(bank.bands(), 128u);
  ASSERT_EQ(bank.bins(), 513u);
  const auto row_max = [&](std::size_t band) {
    return *std::max_element(bank.weights().begin() + band * 513,
                             bank.weights().begin() + (band + 1) * 513);
  };
  // With area normalisation the peaks are small and shrink as bands widen, from 0.042 in band 0 to
  // 0.0049 in band 127.
  EXPECT_NEAR(row_max(0), 0.0422544591f, 1e-5f * 0.0422544591f);
  EXPECT_NEAR(row_max(127), 0.0048754178f, 1e-5f * 0.0048754178f);
  const auto& edges = bank.mel_frequencies();
  // A row's peak may not exceed 2 / (upper edge − lower edge), the height of a triangle of unit
  // area over those edges.
  EXPECT_LE(row_max(0), 2.0f / (edges[2] - edges[0]));
}

TEST(FilterBank, EqualEdgesGiveAllZeroWeights) {
  MelParameters p = spectral_parameters();
  // With fmax equal to fmin every edge collapses to one frequency, so each triangle has zero width
  // and no weight may be nonzero.
  p.fmax = p.fmin;
  const FilterBank bank(p);
  for (float w : bank.weights()) ASSERT_EQ(w, 0.0f);
}

TEST(FilterBank, AppliesRowsToSpectrum) {
  const FilterBank bank(spectral_parameters());
  // With a flat spectrum of ones, each band's energy is just the sum of its row.
  std::vector<float> spectrum(1025, 1.0f);
  std::vector<float> energies(24);
  bank.apply(spectrum, energies);
  for (std::size_t band = 0; band < 24; ++band) {
    float expected = 0.0f;
    for (std::size_t bin = 0; bin < 1025; ++bin) expected += bank.weight(band, bin);
    // Exact equality holds only if apply adds the bins in the same order as the loop above.
    EXPECT_EQ(energies[band], expected) << band;
  }
}

}  // namespace
}  // namespace vorlo
