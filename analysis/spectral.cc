/*
 * Turns each 2048-frame window into per-band mel levels. The frame envelope is Hamming-windowed,
 * transformed, reduced to bin magnitudes, summed into mel bands and squared. Three exponential
 * smoothers, carried from call to call, then divide by a tracked peak, smooth the result and
 * normalise it by a smoothed square. The transform, filter bank and buffers are members, so each
 * call changes state that later calls build on.
 */
#include "analysis/spectral.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/envelope.h"
#include "common/log.h"

namespace vorlo {
namespace {

MelParameters mel_parameters(const SpectralAnalyzerOptions& options) {
  // HTK scale from 200 to 12000 Hz over the 1025 bins of the 2048-point transform, without area
  // normalisation.
  return MelParameters{.n_mels = options.bands,
                       .n_fft = SpectralAnalyzer::kWindowSize,
                       .fmin = 200.0f,
                       .fmax = 12000.0f,
                       .sample_rate = options.sample_rate,
                       .htk = true,
                       .norm = std::nullopt};
}

// |X[k]| as glibc's hypotf computes it: exact squares in double, one square
// root, and infinity for an infinite part even beside a NaN. Written as plain
// loops so that they vectorise; the infinity fix-up runs only when needed.
void magnitudes(std::span<const std::complex<float>> bins, std::span<float> out) {
  for (std::size_t k = 0; k < bins.size(); ++k) {
    const double re = bins[k].real();
    const double im = bins[k].imag();
    out[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
  // std::complex<float> arrays may be read as interleaved real and imaginary floats.
  const auto* parts = reinterpret_cast<const float*>(bins.data());
  std::uint32_t infinite = 0;
  for (std::size_t i = 0; i < 2 * bins.size(); ++i) {
    // Clearing the sign bit and comparing with the all-ones exponent and zero mantissa matches
    // only ±infinity; NaN has a non-zero mantissa.
    infinite |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(parts[i]) & 0x7fffffffu) ==
                                           0x7f800000u);
  }
  if (infinite == 0) return;
  for (std::size_t k = 0; k < bins.size(); ++k) {
    if (std::isinf(bins[k].real()) || std::isinf(bins[k].imag())) {
      // Without this, a NaN in the other part would have made the result NaN.
      out[k] = std::numeric_limits<float>::infinity();
    }
  }
}

// The largest of values that are never NaN, from 0; four running maxima keep
// the comparisons from waiting on each other.
float largest(std::span<const float> values) {
  // Starting every maximum at 0 makes an empty or all-negative input return 0.
  float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
  std::size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    a = values[i] > a ? values[i] : a;
    b = values[i + 1] > b ? values[i + 1] : b;
    c = values[i + 2] > c ? values[i + 2] : c;
    d = values[i + 3] > d ? values[i + 3] : d;
  }
  for (; i < values.size(); ++i) a = values[i] > a ? values[i] : a;
  return std::max(std::max(a, b), std::max(c, d));
}

}  // namespace

SpectralAnalyzer::SpectralAnalyzer(SpectralAnalyzerOptions options)
    : options_(options),
      gain_filter_(std::vector<float>(options.bands, 0.1f), 0.01f, 0.99f),
      level_filter_(std::vector<float>(options.bands, 0.1f), 0.5f, 0.99f),
      normalization_filter_(std::vector<float>(options.bands, 0.1f), 0.01f, 0.99f),
      window_(Window::hamming(kWindowSize)),
      filter_bank_(mel_parameters(options)),
      // The transform length is fixed and valid.
      fft_(RealFft::create(kWindowSize).value()) {}

proto::grpc::AudioAnalyzerDescriptor SpectralAnalyzer::descriptor() const {
  proto::grpc::AudioAnalyzerDescriptor descriptor;
  descriptor.set_name("SpectralAnalyzer");
  return descriptor;
}

Result<proto::audio::analysis::AudioAnalysisResult, std::string> SpectralAnalyzer::analyze_samples(
    SampleMatrix samples) {
  // The envelope must have exactly kWindowSize frames, or the process aborts.
  frame_envelope(samples, envelope_);
  if (envelope_.size() != kWindowSize) {
    log_err("assertion failed: samples.len() == self.window_size()");
    std::abort();
  }

  std::span<float> signal = fft_.input();
  for (std::size_t t = 0; t < kWindowSize; ++t) signal[t] = envelope_[t] * window_.values[t];
  const std::span<const std::complex<float>> bins = fft_.transform();
  magnitudes_.resize(bins.size());
  magnitudes(bins, magnitudes_);

  const std::size_t bands = options_.bands;
  std::vector<float> power(bands);
  filter_bank_.apply(magnitudes_, power);
  for (float& energy : power) energy *= energy;

  float loudest = -std::numeric_limits<float>::infinity();
  // The loudest band after smoothing across bands with sigma 1 drives the gain; the gain state
  // follows a rise almost at once (0.99) and a fall slowly (0.01).
  for (float value : gaussian_.apply(power, 1.0f)) loudest = std::max(loudest, value);
  const std::span<const float> gain = gain_filter_.update_scalar(loudest);
  std::vector<float> relative(bands);
  // Every gain element gets the same input from the same start, so all bands share one divisor;
  // from 0.1, a first loudest value of 1.0 makes it 0.991.
  for (std::size_t b = 0; b < bands; ++b) relative[b] = power[b] / gain[b];

  const std::span<const float> level = level_filter_.update(relative);
  std::vector<float> squared(bands);
  for (std::size_t b = 0; b < bands; ++b) squared[b] = level[b] * level[b];
  // level_filter_ falls much faster (0.5) than the other two, and the normaliser tracks the square
  // of the level.
  const std::span<const float> norm = normalization_filter_.update(squared);

  proto::audio::analysis::AudioAnalysisResult result;
  result.set_window_size(static_cast<std::uint32_t>(kWindowSize));
  auto* spectral = result.mutable_spectral();
  spectral->set_num_bands(static_cast<std::uint32_t>(bands));
  spectral->set_peak(largest(envelope_));
  spectral->mutable_bands()->Reserve(static_cast<int>(bands));
  // Squared level over its smoothed value, so a band whose level holds steady tends toward 1.
  for (std::size_t b = 0; b < bands; ++b) spectral->add_bands(squared[b] / norm[b]);
  return result;
}

}  // namespace vorlo
