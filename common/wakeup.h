#pragma once
// Wakes one task that waits for any of several events: each event source rings
// it, from any thread, and the task's wait completes once per ring (rings while
// it is busy collapse into one). The task then looks at what is ready itself.
// One parked wait, however many sources: waiting costs nothing per event.

#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "common/waiters.h"

namespace vorlo {

class Wakeup {
  struct State {
    std::mutex mutex;
    bool rung = false;
    Waiters waiters;
  };

 public:
  void ring() {
    std::lock_guard lock(state_->mutex);
    if (state_->waiters.empty()) {
      state_->rung = true;
    } else {
      state_->waiters.wake_all();
    }
  }

  // Completes at the next ring, or at once when rung since the last wait.
  boost::asio::awaitable<void> wait() const {
    auto state = state_;
    co_await Waiters::async_wait(
        state, &State::waiters,
        [s = state.get()] {
          const bool rung = s->rung;
          s->rung = false;
          return rung;
        },
        kWaitToken);
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vorlo
