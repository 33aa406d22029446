#include "analysis/cli/result_json.h"

#include <cmath>
#include <cstdio>

namespace vorlo::cli {
namespace {

std::string number(float value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string result_json(std::uint64_t index,
                        const proto::audio::analysis::AudioAnalysisResult& result) {
  std::string line = "{\"index\": " + std::to_string(index);
  if (result.has_spectral()) {
    line += ", \"peak\": " + number(result.spectral().peak()) + ", \"bands\": [";
    const char* separator = "";
    for (float band : result.spectral().bands()) {
      line += separator + number(band);
      separator = ", ";
    }
    line += "]";
  } else if (result.has_bpm()) {
    line += ", \"bpm\": " + number(result.bpm().bpm());
  }
  return line + "}";
}

std::string error_json(std::uint64_t index, const std::string& text) {
  return "{\"index\": " + std::to_string(index) + ", \"error\": " + quoted(text) + "}";
}

}  // namespace vorlo::cli
