/*
 * Keeps a vector of smoothed values that each update call pulls toward new inputs, using
 * alpha_rise when an input lies above its value and alpha_decay otherwise; the state carries over
 * from call to call.
 */
#include "analysis/filters/exp.h"

#include <cassert>
#include <utility>

namespace vorlo {

ExpSmoothingFilter::ExpSmoothingFilter(std::vector<float> initial, float alpha_decay,
                                       float alpha_rise)
    : value_(std::move(initial)), alpha_decay_(alpha_decay), alpha_rise_(alpha_rise) {}

float ExpSmoothingFilter::step(float current, float x) const {
  // A NaN difference is not a rise.
  const float factor = x - current > 0.0f ? alpha_rise_ : alpha_decay_;
  // Example: current 0.1, x 1.0 and alpha_rise 0.99 give 0.99 + 0.001 = 0.991.
  return factor * x + (1.0f - factor) * current;
}

std::span<const float> ExpSmoothingFilter::update_scalar(float x) {
  for (float& current : value_) current = step(current, x);
  return value_;
}

std::span<const float> ExpSmoothingFilter::update(std::span<const float> values) {
  assert(values.size() == value_.size());
  for (std::size_t i = 0; i < value_.size(); ++i) value_[i] = step(value_[i], values[i]);
  return value_;
}

}  // namespace vorlo
