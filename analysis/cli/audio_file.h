#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "common/sample_matrix.h"

namespace vorlo::cli {

struct AudioFile {
  SampleMatrix samples;
  std::uint32_t sample_rate = 0;  // Hz
};

// Every frame of a sound file (any format libsndfile reads) as floats, integer
// formats scaled to -1..1, with its sample rate. The error is a one-line reason.
Result<AudioFile, std::string> read_audio_file(const std::string& path);

}  // namespace vorlo::cli
