/*
 * Builds the one-line JSON text for each window. Each line starts with the index and time, and
 * then holds the spectral or tempo fields, or an error string.
 */
#include "analysis/cli/result_json.h"

#include <cmath>
#include <cstdio>

namespace vorlo::cli {
namespace {

std::string number(float value) {
  // JSON has no literal for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// The start of every line: the window's number and where it ends in the file.
std::string line_start(std::uint64_t index, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, "%.4f", seconds);
  return "{\"index\": " + std::to_string(index) + ", \"time\": " + time;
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

std::string result_json(std::uint64_t index, double seconds,
                        const proto::audio::analysis::AudioAnalysisResult& result) {
  std::string line = line_start(index, seconds);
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

std::string error_json(std::uint64_t index, double seconds, const std::string& text) {
  return line_start(index, seconds) + ", \"error\": " + quoted(text) + "}";
}

}  // namespace vorlo::cli
