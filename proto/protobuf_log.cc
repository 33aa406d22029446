/*
 * Installs a handler that replaces libprotobuf's own log output, rebuilding each line in
 * protobuf's format and passing it to log_err_collapsed.
 */
#include "proto/protobuf_log.h"

#include <string>

#include <google/protobuf/stubs/logging.h>

#include "common/log_repeats.h"

namespace vorlo {
namespace {

// protobuf's own line: "[libprotobuf LEVEL file:line] message".
void collapse_protobuf_line(google::protobuf::LogLevel level, const char* filename, int line,
                            const std::string& message) {
  static constexpr const char* kLevels[] = {"INFO", "WARNING", "ERROR", "FATAL"};
  // Levels 0 to 3 index kLevels; any other value prints as ?.
  const char* name = level >= 0 && level < 4 ? kLevels[level] : "?";
  log_err_collapsed("[libprotobuf " + std::string(name) + " " + filename + ":" +
                    std::to_string(line) + "] " + message);
}

}  // namespace

void route_protobuf_logs() { google::protobuf::SetLogHandler(collapse_protobuf_line); }

}  // namespace vorlo
