/*
 * Builds a symmetric single-precision Hamming window whose values rise from 0.08 at both ends
 * toward 1 in the middle.
 */
#include "analysis/window.h"

#include <cmath>

namespace vorlo {

Window Window::hamming(std::size_t size) {
  constexpr float two_pi = 6.2831855f;
  // Dividing by size - 1 makes the cosine reach a full period at the last index, so the first and
  // the last values are equal.
  const float divisor = static_cast<float>(size) - 1.0f;
  Window window{size, std::vector<float>(size)};
  for (std::size_t i = 0; i < size; ++i) {
    window.values[i] = 0.54f - 0.46f * std::cos(two_pi * static_cast<float>(i) / divisor);
  }
  return window;
}

}  // namespace vorlo
