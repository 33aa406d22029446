#pragma once
// An analysis window kept in a ring by its owner, looked at without copying:
// frame f of the window (oldest first) is row (oldest + f) mod frames of `rows`.

#include <cstddef>
#include <vector>

#include "common/sample_matrix.h"

namespace vorlo {

struct RingWindow {
  const SampleMatrix& rows;
  std::size_t oldest = 0;

  std::size_t frames() const { return rows.frames; }
  std::size_t channels() const { return rows.channels; }

  // The window as one matrix, oldest frame first.
  SampleMatrix unrolled() const {
    const auto split = static_cast<std::ptrdiff_t>((rows.frames > 0 ? oldest % rows.frames : 0) *
                                                   rows.channels);
    std::vector<float> values;
    values.reserve(rows.data.size());
    values.insert(values.end(), rows.data.begin() + split, rows.data.end());
    values.insert(values.end(), rows.data.begin(), rows.data.begin() + split);
    return SampleMatrix(rows.frames, rows.channels, std::move(values));
  }
};

}  // namespace vorlo
