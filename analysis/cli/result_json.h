#pragma once

#include <cstdint>
#include <string>

#include "audio_analysis.pb.h"

namespace vorlo::cli {

// {"index": k, "peak": p, "bands": [...]} or {"index": k, "bpm": b}. Floats
// print with nine significant digits, enough to read back the same float;
// non-finite values, which JSON cannot carry, print as null.
std::string result_json(std::uint64_t index,
                        const proto::audio::analysis::AudioAnalysisResult& result);
// {"index": k, "error": "text"}
std::string error_json(std::uint64_t index, const std::string& text);

}  // namespace vorlo::cli
