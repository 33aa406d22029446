#pragma once
// The BPM detector's filtered signal of a window that slides along a stream:
// z = the 16-bit quantisation of filters::convolve(taps, envelope), kept from
// call to call. When the window has moved on by d frames, an output whose taps
// all lie on frames both windows hold reads the same samples, with the same
// taps, in the same order of additions as the output d places later did last
// time, so it equals that output bit for bit and is moved, not summed. Only
// the outputs near the window's two ends are summed again: about
// d + 1.5 * taps.size() of them instead of the whole window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/ring_window.h"

namespace vorlo {

// out[i] = the sum over j of taps[j] * signal[i + j], for i < count: each sum
// starts at +0.0 and adds in the order of the taps (sum = tap * x + sum), as
// filters::convolve does. `signal` holds count + taps.size() - 1 values.
void weighted_sums(std::span<const double> taps, const double* signal, std::size_t count,
                   double* out);

// y * 32767.5 truncated to 16 bits; values out of range (and NaN) become 0.
std::int16_t quantize(double y);
// quantize() of every value; `out` has the length of `filtered`.
void quantize(std::span<const double> filtered, std::span<std::int16_t> out);

class SlidingBandPass {
 public:
  explicit SlidingBandPass(std::vector<double> taps);

  const std::vector<double>& taps() const { return taps_; }

  // z of the envelope of `window`. `stream_position` counts the frames the
  // stream had delivered when the window was taken, the window holding the
  // newest of them. Without it, or when the window does not continue the
  // previous one (another shape, an earlier position, or a whole window or
  // more later), every output is summed.
  std::span<const std::int16_t> filter(const RingWindow& window,
                                       std::optional<std::uint64_t> stream_position);

 private:
  // Sums outputs first .. end - 1 from padded_ and quantises them into quantised_.
  void sum_outputs(std::size_t first, std::size_t end);
  // Envelope of frames first .. end - 1 into its place in padded_.
  void take_envelope(const RingWindow& window, std::size_t first, std::size_t end);

  std::vector<double> taps_;
  // Output i sums taps[j] * x[i - lead_ + j]; samples outside the window are
  // zeros, kept around the envelope in padded_ so that every output is one
  // loop over all taps.
  std::size_t lead_;
  std::vector<double> padded_;
  std::vector<std::int16_t> quantised_;
  // The window quantised_ belongs to.
  std::size_t frames_ = 0;
  std::size_t channels_ = 0;
  std::optional<std::uint64_t> position_;
};

}  // namespace vorlo
