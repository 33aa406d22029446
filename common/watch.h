#pragma once
// A watch channel: one sender publishes a value, any number of receivers see
// that it changed since they last looked. The channel closes when the sender
// is dropped; waiting receivers are told.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/waiters.h"

namespace vorlo {

template <typename T>
class Watch {
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    std::size_t receivers = 0;
    Waiters waiters;
  };

 public:
  class Receiver {
   public:
    Receiver(const Receiver& other) : state_(other.state_), seen_(other.seen_) { attach(); }
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }

    enum class Change { changed, closed };

    // Waits until the value was sent since this receiver last looked, or the
    // sender is gone. A change that happened before the call counts at once.
    boost::asio::awaitable<Change> changed() {
      co_await wait();
      co_return mark_seen();
    }

    // changed() without marking the change seen. Cancellable.
    boost::asio::awaitable<void> wait() const { co_await async_wait(kWaitToken); }

    // The same wait for any completion token: completes with an error code
    // (operation_aborted when cancelled through the token's slot).
    template <typename Token>
    auto async_wait(Token&& token) const {
      auto state = state_;
      const std::uint64_t seen = seen_;
      return Waiters::async_wait(
          state, &State::waiters, [s = state.get(), seen] { return s->version != seen || s->closed; },
          std::forward<Token>(token));
    }

    // Non-blocking form of changed(): true when a send or close is pending.
    bool has_changed() const {
      std::lock_guard lock(state_->mutex);
      return state_->version != seen_ || state_->closed;
    }

    Change mark_seen() {
      std::lock_guard lock(state_->mutex);
      if (state_->version != seen_) {
        seen_ = state_->version;
        return Change::changed;
      }
      return state_->closed ? Change::closed : Change::changed;
    }

    T borrow() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }

   private:
    friend class Watch;
    friend class Sender;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {
      seen_ = state_->version;
      attach();
    }
    void attach() {
      std::lock_guard lock(state_->mutex);
      ++state_->receivers;
    }
    std::shared_ptr<State> state_;
    std::uint64_t seen_ = 0;
  };

  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    ~Sender() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      state_->waiters.wake_all();
    }

    // Publishes `value`. False when no receiver is left to see it.
    bool send(T value) {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return false;
      state_->value = std::move(value);
      ++state_->version;
      state_->waiters.wake_all();
      return true;
    }

   private:
    friend class Watch;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create(T initial) {
    auto state = std::make_shared<State>(std::move(initial));
    Receiver receiver(state);
    return {Sender(std::move(state)), std::move(receiver)};
  }
};

}  // namespace vorlo
