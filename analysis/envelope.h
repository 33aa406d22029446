#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "analysis/ring_window.h"
#include "common/sample_matrix.h"

namespace vorlo {

// For frames first .. end - 1, the largest absolute value over the channels,
// starting from 0 (NaN samples are ignored), stored as T into out[0 .. end - first).
template <typename T>
void frame_envelope(const SampleMatrix& samples, std::size_t first, std::size_t end, T* out) {
  std::fill(out, out + (end - first), T(0));
  // Channel by channel, so that consecutive frames do not wait on each other.
  for (std::size_t c = 0; c < samples.channels; ++c) {
    const float* value = samples.data.data() + first * samples.channels + c;
    for (T* peak = out; peak != out + (end - first); ++peak) {
      const auto magnitude = static_cast<T>(std::fabs(*value));
      *peak = magnitude > *peak ? magnitude : *peak;  // a NaN sample leaves `peak`
      value += samples.channels;
    }
  }
}

// The same for frames first .. end - 1 of a window in a ring.
template <typename T>
void frame_envelope(const RingWindow& window, std::size_t first, std::size_t end, T* out) {
  if (first == end) return;
  const std::size_t row = (window.oldest + first) % window.frames();
  const std::size_t before_wrap = std::min(end - first, window.frames() - row);
  frame_envelope(window.rows, row, row + before_wrap, out);
  frame_envelope(window.rows, 0, end - first - before_wrap, out + before_wrap);
}

// The envelope of every frame, into `envelope` (resized to the frame count).
template <typename T>
void frame_envelope(const SampleMatrix& samples, std::vector<T>& envelope) {
  envelope.resize(samples.frames);
  frame_envelope(samples, 0, samples.frames, envelope.data());
}

}  // namespace vorlo
