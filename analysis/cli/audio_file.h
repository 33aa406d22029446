#pragma once

#include <string>

#include "common/result.h"
#include "common/sample_matrix.h"

namespace vorlo::cli {

struct AudioFile {
  SampleMatrix samples;
  int sample_rate = 0;  // frames a second
};

// Every frame of a sound file (any format libsndfile reads) as floats, integer
// formats scaled to -1..1. The error is a one-line reason.
Result<AudioFile, std::string> read_audio_file(const std::string& path);

}  // namespace vorlo::cli
