/*
 * Maps spectrum bands to an RGB triple from the low, mid and high thirds, each scaled by a
 * brightness that grows with the square of the peak.
 */
#include "graph/lights/color.h"

#include <cmath>
#include <cstdint>

namespace vorlo {
namespace {

float group_sum(std::span<const float> bands, std::size_t first, std::size_t count) {
  float sum = 0.0f;
  for (std::size_t i = first; i < first + count && i < bands.size(); ++i) sum += bands[i];
  return sum;
}

// Saturates: the loudest moments give full brightness instead of going dark.
std::uint8_t component(float value) {
  if (std::isnan(value) || value <= -1.0f) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(value));
}

}  // namespace

ColorTriple color_from_spectrum(std::span<const float> bands, float peak) {
  // With 10 bands, m is 4: low takes bands 0 to 3, mid 4 to 7, and high only 8 and 9, yet each sum
  // is divided by 4.
  const float c = std::ceil(static_cast<float>(bands.size()) / 3.0f);
  const auto m = static_cast<std::size_t>(c);
  const float low = group_sum(bands, 0, m) / c;
  const float mid = group_sum(bands, m, m) / c;
  const float high = group_sum(bands, 2 * m, m) / c;
  float level = (peak + -0.01f) / 0.79f + 0.0f;
  level = level * level;
  // A peak of 0.4 gives 0.39 / 0.79 ≈ 0.494, which squares to ≈ 0.244 and becomes ≈ 62 after
  // scaling by 255.
  level = level * 255.0f;
  return {component(low * level), component(mid * level), component(level * high)};
}

}  // namespace vorlo
