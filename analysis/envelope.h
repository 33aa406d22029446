#pragma once

#include <vector>

#include "common/sample_matrix.h"

namespace vorlo {

// Per frame, the largest absolute value over the channels, starting from 0
// (NaN samples are ignored).
std::vector<float> frame_envelope(const SampleMatrix& samples);

}  // namespace vorlo
