/*
 * Designs windowed-sinc FIR taps and applies them with a centred sliding sum. The low-pass builds
 * a Blackman-windowed sinc whose length follows from the transition bandwidth and scales it to sum
 * to one. The high-pass subtracts that from a unit impulse, and the band-pass runs the high-pass
 * taps over the low-pass taps with convolve.
 */
#include "common/filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "common/log.h"

namespace vorlo::filters {
namespace {

// ceil(4 / b) saturated into an unsigned size (negative or NaN gives 0), made even.
std::size_t tap_count(double transition_bandwidth) {
  // For example, a bandwidth of 0.15 gives ceil(26.67) = 27, which is then made 28; a bandwidth of
  // 0.1 gives 40, which stays as it is.
  const double n = std::ceil(4.0 / transition_bandwidth);
  std::size_t taps = 0;
  if (n >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    taps = std::numeric_limits<std::uint64_t>::max();
  } else if (n > 0.0) {
    taps = static_cast<std::size_t>(n);
  }
  if (taps % 2 == 1) ++taps;
  return taps;
}

}  // namespace

double cutoff_from_frequency(std::uint32_t sample_rate, double frequency) {
  return frequency / static_cast<double>(sample_rate);
}

std::vector<double> lowpass_filter(double cutoff, double transition_bandwidth) {
  const std::size_t n_taps = tap_count(transition_bandwidth);
  const double last = static_cast<double>(n_taps) - 1.0;
  std::vector<double> h(n_taps);
  for (std::size_t n = 0; n < n_taps; ++n) {
    const double pos = static_cast<double>(n);
    const double x = pos + last * -0.5;  // never 0: the length is even
    const double a = x * (cutoff + cutoff) * std::numbers::pi;
    const double blackman = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * pos / last) +
                            0.08 * std::cos(4.0 * std::numbers::pi * pos / last);
    h[n] = std::sin(a) / a * blackman;
  }
  double sum = 0.0;
  for (double tap : h) sum += tap;
  // Dividing by the sum makes the taps add up to one, so a constant input passes at an unchanged
  // level.
  for (double& tap : h) tap /= sum;
  return h;
}

std::vector<double> highpass_filter(double cutoff, double transition_bandwidth) {
  std::vector<double> h = lowpass_filter(cutoff, transition_bandwidth);
  const std::size_t centre = h.size() / 2;
  // Subtracting the unity-sum low-pass from a unit impulse leaves taps that sum to zero, so a
  // constant input is removed.
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = (i == centre ? 1.0 : 0.0) - h[i];
  return h;
}

std::vector<double> bandpass_filter(double low_frequency, double high_frequency,
                                    double transition_bandwidth) {
  if (!(low_frequency <= high_frequency)) {
    log_err("assertion failed: low_frequency <= high_frequency");
    std::abort();
  }
  const std::vector<double> lp = lowpass_filter(high_frequency, transition_bandwidth);
  const std::vector<double> hp = highpass_filter(low_frequency, transition_bandwidth);
  // With 40 taps in each filter, the band-pass comes out 40 - 1 + 20 = 59 values long.
  return convolve(hp, lp);
}

std::vector<double> convolve(std::span<const double> taps, std::span<const double> signal) {
  const auto na = static_cast<std::ptrdiff_t>(taps.size());
  const auto nx = static_cast<std::ptrdiff_t>(signal.size());
  const std::ptrdiff_t h = na / 2;
  // A signal too short for any output returns here, before a negative size could reach the vector.
  if (-h >= nx - 1) return {};
  std::vector<double> out(static_cast<std::size_t>(nx - 1 + h));
  // With 4 taps and 10 samples, h is 2 and 11 values come out; at i = 0, k is -2, so j runs from 2
  // to 3 and out[0] = taps[2]*signal[0] + taps[3]*signal[1].
  for (std::ptrdiff_t i = 0; i < nx - 1 + h; ++i) {
    const std::ptrdiff_t k = i - h;
    // Only the taps whose sample lies inside the signal contribute.
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, -k);
    const std::ptrdiff_t end = std::min(na, nx - k);
    double sum = 0.0;
    for (std::ptrdiff_t j = first; j < end; ++j) sum = taps[j] * signal[k + j] + sum;
    out[i] = sum;
  }
  return out;
}

}  // namespace vorlo::filters
