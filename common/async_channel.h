#pragma once
// A bounded multi-producer single-consumer channel for runtime tasks.
//
// - `send` waits while the buffer is full and fails once the receiver is gone.
// - The receiver sees every item in order; once every sender is gone and the
//   buffer is empty, `receive` reports the end (an empty optional).
// - `wait_ready` waits without consuming, so it can race other events (and
//   lose) without ever dropping an item; `try_receive` then takes the item.
// - A receiver that waits for other events too lets the channel ring its
//   Wakeup instead (`ring_when_ready`).

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/waiters.h"
#include "common/wakeup.h"

namespace vorlo {

template <typename T>
class AsyncChannel {
  struct State {
    explicit State(std::size_t capacity) : capacity(capacity) {}
    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> buffer;
    std::size_t senders = 0;
    bool receiver_alive = true;
    Waiters receiver_waiters;  // woken by a new item or the last sender leaving
    Waiters sender_waiters;    // woken by free room or the receiver leaving
    std::optional<Wakeup> receiver_wakeup;

    bool readable() const { return !buffer.empty() || senders == 0 || !receiver_alive; }
    void became_readable() {
      receiver_waiters.wake_all();
      if (receiver_wakeup) receiver_wakeup->ring();
    }
  };

 public:
  class Receiver;

  class Sender {
   public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender& operator=(const Sender& other) {
      if (this != &other) {
        detach();
        state_ = other.state_;
        attach();
      }
      return *this;
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        detach();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { detach(); }

    // Puts `item` into the channel, waiting for room. False when the receiver
    // is gone, or when the wait for room was cancelled.
    boost::asio::awaitable<bool> send(T item) {
      for (;;) {
        {
          std::lock_guard lock(state_->mutex);
          if (!state_->receiver_alive) co_return false;
          if (state_->buffer.size() < state_->capacity) {
            state_->buffer.push_back(std::move(item));
            state_->became_readable();
            co_return true;
          }
        }
        auto state = state_;
        auto [cancelled] = co_await Waiters::async_wait(
            state, &State::sender_waiters,
            [s = state.get()] { return !s->receiver_alive || s->buffer.size() < s->capacity; },
            kWaitToken);
        if (cancelled) co_return false;
      }
    }

    bool receiver_alive() const {
      std::lock_guard lock(state_->mutex);
      return state_->receiver_alive;
    }

   private:
    friend class AsyncChannel;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }

    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    void detach() {
      // Our share of the state outlives the lock guard: when it is the last
      // one, the state (and its mutex) goes only after the unlock.
      std::shared_ptr<State> state = std::move(state_);
      if (!state) return;
      std::lock_guard lock(state->mutex);
      if (--state->senders == 0) state->became_readable();
    }

    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next item, or nothing once every sender is gone and the buffer is drained.
    boost::asio::awaitable<std::optional<T>> receive() {
      co_await wait_ready();
      co_return try_receive();
    }

    // Completes when an item is buffered or every sender is gone. Cancellable.
    boost::asio::awaitable<void> wait_ready() {
      auto state = state_;
      co_await Waiters::async_wait(state, &State::receiver_waiters,
                                   [s = state.get()] { return s->readable(); },
                                   kWaitToken);
    }

    std::optional<T> try_receive() {
      std::lock_guard lock(state_->mutex);
      if (state_->buffer.empty()) return std::nullopt;
      T item = std::move(state_->buffer.front());
      state_->buffer.pop_front();
      state_->sender_waiters.wake_one();
      return item;
    }

    // Rings `wakeup` whenever the channel becomes readable from now on.
    void ring_when_ready(Wakeup wakeup) {
      std::lock_guard lock(state_->mutex);
      state_->receiver_wakeup = std::move(wakeup);
    }

    // True when an item is buffered or the channel is finished.
    bool ready() const {
      std::lock_guard lock(state_->mutex);
      return state_->readable();
    }

    // True once every sender is gone and nothing is left to read.
    bool finished() const {
      std::lock_guard lock(state_->mutex);
      return state_->buffer.empty() && state_->senders == 0;
    }

    // Drops what is buffered and makes every send fail from now on; a waiting
    // receive returns nothing.
    void close() { close_state(state_); }

    // A handle that closes this channel from elsewhere (for example when the
    // consumer's peer goes away while the receiver waits).
    std::function<void()> closer() const {
      return [weak = std::weak_ptr<State>(state_)] { close_state(weak.lock()); };
    }

   private:
    friend class AsyncChannel;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    static void close_state(const std::shared_ptr<State>& state) {
      if (!state) return;
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      state->buffer.clear();
      state->sender_waiters.wake_all();
      state->became_readable();
    }

    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> create(std::size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace vorlo
