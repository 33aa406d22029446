#pragma once
// A window function stored as its values.

#include <cstddef>
#include <vector>

namespace vorlo {

struct Window {
  std::size_t size = 0;
  std::vector<float> values;

  // Symmetric Hamming window of `size` points, in single precision.
  static Window hamming(std::size_t size);
};

}  // namespace vorlo
