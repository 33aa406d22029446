#pragma once
// Smooths a vector across its elements with a normalised Gaussian kernel;
// samples beyond the ends count as zero (the kernel is not renormalised there).

#include <optional>
#include <span>
#include <vector>

namespace vorlo {

struct GaussianFilter1d {
  // Kernel radius in standard deviations; 4.0 when unset.
  std::optional<float> truncate;

  // The kernel for `sigma`, from -r to r, summing to 1.
  std::vector<float> kernel(float sigma) const;
  std::vector<float> apply(std::span<const float> input, float sigma) const;
};

}  // namespace vorlo
