#pragma once
// Deterministic signals shared by the analysis tests; the golden values were
// computed by golden_model.py from the same formulas.

#include <cmath>
#include <cstddef>
#include <numbers>

#include "common/sample_matrix.h"

namespace vorlo::test {

// Left: 440 Hz at 0.5 plus 3000 Hz at 0.25; right: 150 Hz at -0.75; frames
// numbered from `start` at `rate` Hz.
inline SampleMatrix two_tones(std::size_t frames, std::size_t start, double rate = 44100) {
  SampleMatrix m(frames, 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(start + i);
    m.at(i, 0) = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t / rate) +
                                    0.25 * std::sin(2 * std::numbers::pi * 3000 * t / rate));
    m.at(i, 1) = static_cast<float>(-0.75 * std::sin(2 * std::numbers::pi * 150 * t / rate));
  }
  return m;
}

// A 125 Hz ping decaying over 10 ms at frame round(k * rate * 60 / bpm) for
// every k; left at full level, right inverted at half level.
inline SampleMatrix click_track(double bpm, std::size_t frames = 441000, double rate = 44100) {
  SampleMatrix m(frames, 2);
  const double period = rate * 60.0 / bpm;
  const auto ping_frames = static_cast<std::size_t>(rate / 100);
  std::vector<double> x(frames, 0.0);
  for (std::size_t k = 0;; ++k) {
    const auto start = static_cast<std::size_t>(std::round(static_cast<double>(k) * period));
    if (start >= frames) break;
    for (std::size_t i = 0; i < ping_frames && start + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      x[start + i] += std::sin(2 * std::numbers::pi * 125 * t) * std::exp(-t * 200);
    }
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(x[i]);
    m.at(i, 0) = v;
    m.at(i, 1) = -0.5f * v;
  }
  return m;
}

}  // namespace vorlo::test
