#pragma once
// A block of audio samples: one row per frame, one column per channel,
// row-major (the interleaved order of the sound device).

#include <cstddef>
#include <vector>

namespace vorlo {

struct SampleMatrix {
  std::size_t frames = 0;
  std::size_t channels = 0;
  std::vector<float> data;  // frames * channels values

  SampleMatrix() = default;
  SampleMatrix(std::size_t frames, std::size_t channels)
      : frames(frames), channels(channels), data(frames * channels, 0.0f) {}
  SampleMatrix(std::size_t frames, std::size_t channels, std::vector<float> values)
      : frames(frames), channels(channels), data(std::move(values)) {}

  float& at(std::size_t frame, std::size_t channel) { return data[frame * channels + channel]; }
  float at(std::size_t frame, std::size_t channel) const { return data[frame * channels + channel]; }
};

}  // namespace vorlo
