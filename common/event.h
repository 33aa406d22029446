#pragma once
// A one-shot event: set once from any thread, awaited by runtime tasks.

#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/waiters.h"

namespace vorlo {

class Event {
  struct State {
    std::mutex mutex;
    bool set = false;
    Waiters waiters;
  };

 public:
  void set() {
    std::lock_guard lock(state_->mutex);
    state_->set = true;
    state_->waiters.wake_all();
  }

  bool is_set() const {
    std::lock_guard lock(state_->mutex);
    return state_->set;
  }

  // Completes once set() was called. Cancellable.
  boost::asio::awaitable<void> wait() const {
    auto state = state_;
    co_await Waiters::async_wait(state, &State::waiters, [s = state.get()] { return s->set; },
                                 kWaitToken);
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vorlo
