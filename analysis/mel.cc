/*
 * Converts between hertz and mel on the HTK or the Slaney scale and builds a triangular filter
 * bank from them. n_mels + 2 edges are spaced evenly in mel and turned back into hertz, and each
 * band is a triangle over the linearly spaced FFT bin frequencies. Each band's range of non-zero
 * bins is recorded so that apply sums only those.
 */
#include "analysis/mel.h"

#include <cmath>

namespace vorlo {
namespace {

// Single-precision values of 200/3 and ln(6.4)/27.
constexpr float slaney_hz_per_mel = 66.666664f;
constexpr float slaney_log_start = 15.000001f;
constexpr float slaney_log_step = 0.068751775f;

// n evenly spaced values from first to last inclusive: first + step * i.
std::vector<float> linspace(float first, float last, std::size_t n) {
  std::vector<float> values(n);
  // With n = 1 the step is 0 and the single value is first; n = 0 gives an empty vector.
  const float step = n > 1 ? (last - first) / static_cast<float>(n - 1) : 0.0f;
  for (std::size_t i = 0; i < n; ++i) values[i] = first + step * static_cast<float>(i);
  return values;
}

}  // namespace

float hz_to_mel(float hz, bool htk) {
  if (htk) return 2595.0f * std::log10(1.0f + hz / 700.0f);
  // The Slaney scale is linear below 1000 Hz and logarithmic above; both pieces give about 15 at
  // 1000 Hz, so they meet.
  if (hz < 1000.0f) return hz / slaney_hz_per_mel;
  return slaney_log_start + std::log(hz / 1000.0f) / slaney_log_step;
}

float mel_to_hz(float mel, bool htk) {
  if (htk) return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
  if (mel < slaney_log_start) return slaney_hz_per_mel * mel;
  return 1000.0f * std::exp(slaney_log_step * (mel - slaney_log_start));
}

FilterBank::FilterBank(const MelParameters& p)
    : bands_(p.n_mels),
      bins_(p.n_fft / 2 + 1),
      weights_(bands_ * bins_, 0.0f),
      fft_frequencies_(linspace(0.0f, static_cast<float>(p.sample_rate) * 0.5f, bins_)),
      support_(bands_) {
  // bands_ + 2 edges: band b rises from edge b to its peak at edge b + 1 and falls to zero at edge
  // b + 2.
  mel_frequencies_ = linspace(hz_to_mel(p.fmin, p.htk), hz_to_mel(p.fmax, p.htk), bands_ + 2);
  for (float& edge : mel_frequencies_) edge = mel_to_hz(edge, p.htk);

  for (std::size_t band = 0; band < bands_; ++band) {
    const float lower_width = mel_frequencies_[band + 1] - mel_frequencies_[band];
    const float upper_width = mel_frequencies_[band + 2] - mel_frequencies_[band + 1];
    // With norm, 2 divided by the triangle's base width in hertz gives every triangle an area of
    // 1.
    const float scale = p.norm.value_or(false)
                            ? 2.0f / (mel_frequencies_[band + 2] - mel_frequencies_[band])
                            : 1.0f;
    Support& support = support_[band];
    support.first = bins_;
    for (std::size_t bin = 0; bin < bins_; ++bin) {
      // lower climbs from 0 at the left edge to 1 at the peak, and upper falls from 1 at the peak
      // to 0 at the right edge; their smaller value, clamped at 0, is the triangle.
      const float lower = -(mel_frequencies_[band] - fft_frequencies_[bin]) / lower_width;
      const float upper = (mel_frequencies_[band + 2] - fft_frequencies_[bin]) / upper_width;
      const float t = std::fmin(lower, upper);  // a NaN side yields the other one
      const float w = (t > 0.0f ? t : 0.0f) * scale;
      weights_[band * bins_ + bin] = w;
      if (w != 0.0f) {
        if (support.first == bins_) support.first = bin;
        support.end = bin + 1;
      }
    }
    // A band without any non-zero weight ends up with first 0 and end 0, an empty range, so apply
    // writes 0 for it.
    if (support.first == bins_) support.first = 0;
  }
}

void FilterBank::apply(std::span<const float> magnitudes, std::span<float> energies) const {
  // Weights outside a band's support are zero and add exactly nothing to the
  // sum of finite non-negative magnitudes, so only the support is visited.
  for (std::size_t band = 0; band < bands_; ++band) {
    const float* row = &weights_[band * bins_];
    float sum = 0.0f;
    for (std::size_t bin = support_[band].first; bin < support_[band].end; ++bin) {
      sum += row[bin] * magnitudes[bin];
    }
    energies[band] = sum;
  }
}

}  // namespace vorlo
