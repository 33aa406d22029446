/*
 * Appends a line feed and writes the line to standard output or standard error. It loops over
 * partial writes and retries a write that a signal interrupted; any other error drops the rest of
 * the line.
 */
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorlo {
namespace {

void write_line(int fd, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  const char* data = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log stream
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void log_out(std::string_view line) { write_line(STDOUT_FILENO, line); }
void log_err(std::string_view line) { write_line(STDERR_FILENO, line); }

}  // namespace vorlo
