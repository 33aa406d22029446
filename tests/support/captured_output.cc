/*
 * Redirects descriptors 1 and 2 into temporary files from construction until the first out(),
 * err() or destruction, which restores them and reads each file back into its text.
 */
#include "tests/support/captured_output.h"

#include <unistd.h>

namespace vorlo::testing {

CapturedOutput::CapturedOutput() {
  begin(out_);
  begin(err_);
}

CapturedOutput::~CapturedOutput() { finish(); }

std::string CapturedOutput::out() {
  finish();
  return out_.text;
}

std::string CapturedOutput::err() {
  finish();
  return err_.text;
}

void CapturedOutput::begin(Stream& stream) {
  // Flushes every C stream, so output buffered before the switch goes to the old target.
  std::fflush(nullptr);
  stream.saved_fd = ::dup(stream.fd);
  stream.file = std::tmpfile();
  ::dup2(::fileno(stream.file), stream.fd);
}

void CapturedOutput::finish() {
  // Only the first call restores and reads; later calls return the same text.
  if (finished_) return;
  finished_ = true;
  std::fflush(nullptr);
  for (Stream* stream : {&out_, &err_}) {
    ::dup2(stream->saved_fd, stream->fd);
    ::close(stream->saved_fd);
    std::rewind(stream->file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream->file)) > 0) {
      stream->text.append(buffer, n);
    }
    std::fclose(stream->file);
  }
}

}  // namespace vorlo::testing
