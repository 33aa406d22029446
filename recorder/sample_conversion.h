#pragma once
// Turning device buffers into sample blocks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/sample_matrix.h"
#include "recorder/audio_types.h"

namespace vorlo {

enum class SampleFormat { I16, U16, F32 };

// Converts `count` device samples to floats by value, without rescaling:
// 16-bit integers keep their integer values.
std::vector<float> samples_to_float(SampleFormat format, const void* samples, std::size_t count);

// Shapes interleaved samples as [samples / channels, channels]; fails when the
// samples do not fill whole frames.
Result<SampleMatrix, std::string> shape_block(std::vector<float> samples, std::uint16_t channels);

// Fills a playback buffer from `source`, writing 0.0 where it has no sample;
// true when that happened at least once.
bool fill_from_source(std::span<float> buffer, const SampleSource& source);

}  // namespace vorlo
