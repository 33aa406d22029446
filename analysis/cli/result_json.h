#pragma once

#include <cstdint>
#include <string>

#include "audio_analysis.pb.h"

namespace vorlo::cli {

// {"index": k, "time": t, "peak": p, "bands": [...]} or {"index": k, "time": t,
// "bpm": b}, t being `seconds` to four decimals. Floats print with nine
// significant digits, enough to read back the same float; non-finite values,
// which JSON cannot carry, print as null.
std::string result_json(std::uint64_t index, double seconds,
                        const proto::audio::analysis::AudioAnalysisResult& result);
// {"index": k, "time": t, "error": "text"}
std::string error_json(std::uint64_t index, double seconds, const std::string& text);

}  // namespace vorlo::cli
