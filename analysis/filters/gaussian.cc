/*
 * Builds a normalised Gaussian kernel whose radius is truncate times sigma, rounded, and convolves
 * a vector with it directly, counting samples past either end as zero.
 */
#include "analysis/filters/gaussian.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vorlo {

std::vector<float> GaussianFilter1d::kernel(float sigma) const {
  const float t = truncate.value_or(4.0f);
  // The cast truncates after adding 0.5, so it rounds to nearest: sigma 1 with truncate 4 gives
  // 4.5, radius 4 and a 9-tap kernel.
  const auto radius = static_cast<std::size_t>(t * sigma + 0.5f);
  std::vector<float> k(2 * radius + 1);
  k[radius] = 1.0f;
  float sum = 1.0f;
  for (std::size_t j = 1; j <= radius; ++j) {
    const auto j_squared = static_cast<float>(static_cast<std::uint64_t>(j * j));
    const float value = std::exp(j_squared * -0.5f / (sigma * sigma));
    k[radius - j] = value;
    k[radius + j] = value;
    sum += 2.0f * value;
  }
  // Dividing by the total makes the taps add up to 1, so a constant input comes out unchanged
  // wherever the kernel stays inside the vector.
  for (float& value : k) value /= sum;
  return k;
}

std::vector<float> GaussianFilter1d::apply(std::span<const float> input, float sigma) const {
  const std::vector<float> k = kernel(sigma);
  const auto radius = static_cast<std::ptrdiff_t>(k.size() / 2);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  std::vector<float> out(input.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (std::ptrdiff_t j = -radius; j <= radius; ++j) {
      const std::ptrdiff_t source = i - j;
      if (source >= 0 && source < n) sum += k[j + radius] * input[source];
    }
    out[i] = sum;
  }
  return out;
}

}  // namespace vorlo
