#pragma once
// Triangular mel filter bank mapping a magnitude spectrum (n_fft/2 + 1 bins)
// onto mel bands, on the HTK or the Slaney mel scale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlo {

struct MelParameters {
  std::size_t n_mels = 128;
  std::size_t n_fft = 1024;
  float fmin = 64.0f;
  float fmax = 8000.0f;
  std::uint32_t sample_rate = 44100;
  bool htk = false;
  // Slaney area normalisation when present and true.
  std::optional<bool> norm = true;
};

float hz_to_mel(float hz, bool htk);
float mel_to_hz(float mel, bool htk);

class FilterBank {
 public:
  explicit FilterBank(const MelParameters& parameters = {});

  std::size_t bands() const { return bands_; }
  std::size_t bins() const { return bins_; }
  // Row-major, bands() rows of bins() weights.
  const std::vector<float>& weights() const { return weights_; }
  float weight(std::size_t band, std::size_t bin) const { return weights_[band * bins_ + bin]; }
  const std::vector<float>& fft_frequencies() const { return fft_frequencies_; }
  const std::vector<float>& mel_frequencies() const { return mel_frequencies_; }

  // energies[b] = sum over k of W[b][k] * magnitudes[k]; magnitudes has bins() values.
  void apply(std::span<const float> magnitudes, std::span<float> energies) const;

 private:
  struct Support {
    std::size_t first = 0;
    std::size_t end = 0;
  };

  std::size_t bands_;
  std::size_t bins_;
  std::vector<float> weights_;
  std::vector<float> fft_frequencies_;
  std::vector<float> mel_frequencies_;
  std::vector<Support> support_;  // per band, the bins with a non-zero weight
};

}  // namespace vorlo
