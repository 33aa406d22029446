#pragma once
// How the owner of a running stream or node tells its threads to stop, and
// how those threads tell that the work ended on its own (a device that
// failed). Shared between the owner and the threads doing the work.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace vorlo {

class RunSignal {
 public:
  // Asks the work to end.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  // The work ended on its own; the first reason is kept. Not a failure once
  // the owner asked it to stop.
  void fail(std::string reason) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || failure_) return;
      failure_ = std::move(reason);
    }
    changed_.notify_all();
  }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_locked();
  }

  // Why the work ended on its own, if it did.
  std::optional<std::string> failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

  void wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_locked(); });
  }

  // Sleeps `span` unless the work ends first; true once it has ended.
  bool wait_for(std::chrono::steady_clock::duration span) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, span, [this] { return ended_locked(); });
  }

 private:
  bool ended_locked() const { return stopped_ || failure_.has_value(); }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
  std::optional<std::string> failure_;
};

}  // namespace vorlo
