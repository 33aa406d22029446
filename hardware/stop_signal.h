#pragma once
// A stop request that blocking serial I/O can wait on next to the line itself
// (an eventfd): raising it ends a read, a write or a pause at once.

#include <memory>

namespace vorlo {

class StopSignal {
 public:
  // Null when the system has no eventfd to give.
  static std::shared_ptr<StopSignal> create();

  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal();

  void raise();
  bool raised() const;
  // Readable once raised.
  int fd() const { return fd_; }

 private:
  explicit StopSignal(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vorlo
