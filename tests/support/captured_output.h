#pragma once
// Captures what the process writes to standard output and standard error
// while an instance is alive: file descriptors 1 and 2 go to temporary files.

#include <cstdio>
#include <string>

namespace vorlo::testing {

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Ends the capture (on first use) and returns what was written.
  std::string out();
  std::string err();

 private:
  struct Stream {
    int fd;
    int saved_fd = -1;
    std::FILE* file = nullptr;
    std::string text{};
  };
  static void begin(Stream& stream);
  void finish();

  Stream out_{1};
  Stream err_{2};
  bool finished_ = false;
};

}  // namespace vorlo::testing
