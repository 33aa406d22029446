/*
 * Per-frame peak magnitude across all channels, walking the interleaved data in storage order.
 */
#include "analysis/envelope.h"

#include <algorithm>
#include <cmath>

namespace vorlo {

std::vector<float> frame_envelope(const SampleMatrix& samples) {
  std::vector<float> envelope(samples.frames, 0.0f);
  const float* value = samples.data.data();
  for (float& peak : envelope) {
    // The pointer runs over every channel of every frame in turn.
    for (std::size_t c = 0; c < samples.channels; ++c, ++value) {
      peak = std::max(peak, std::fabs(*value));  // std::max keeps `peak` against NaN
    }
  }
  return envelope;
}

}  // namespace vorlo
