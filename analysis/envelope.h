#pragma once

#include <cmath>
#include <vector>

#include "common/sample_matrix.h"

namespace vorlo {

// Per frame, the largest absolute value over the channels, starting from 0
// (NaN samples are ignored), stored as T into `envelope` (resized to the
// frame count).
template <typename T>
void frame_envelope(const SampleMatrix& samples, std::vector<T>& envelope) {
  envelope.assign(samples.frames, T(0));
  // Channel by channel, so that consecutive frames do not wait on each other.
  for (std::size_t c = 0; c < samples.channels; ++c) {
    const float* value = samples.data.data() + c;
    for (T& peak : envelope) {
      const auto magnitude = static_cast<T>(std::fabs(*value));
      peak = magnitude > peak ? magnitude : peak;  // a NaN sample leaves `peak`
      value += samples.channels;
    }
  }
}

}  // namespace vorlo
