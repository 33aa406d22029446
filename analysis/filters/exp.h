#pragma once
// Exponential smoothing over time with separate weights for rising and for
// falling (or equal) new values.

#include <span>
#include <vector>

namespace vorlo {

class ExpSmoothingFilter {
 public:
  ExpSmoothingFilter(std::vector<float> initial, float alpha_decay, float alpha_rise);

  // Moves every element toward x; returns the new state.
  std::span<const float> update_scalar(float x);
  // Moves each element toward its own new value (same length as the state).
  std::span<const float> update(std::span<const float> values);

  std::span<const float> value() const { return value_; }
  float alpha_decay() const { return alpha_decay_; }
  float alpha_rise() const { return alpha_rise_; }

 private:
  float step(float current, float x) const;

  std::vector<float> value_;
  float alpha_decay_;
  float alpha_rise_;
};

}  // namespace vorlo
