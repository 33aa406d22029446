#pragma once
// A bounded multi-producer, multi-consumer broadcast channel.
//
// Every receiver sees every item sent after it subscribed. The channel holds at
// most `capacity` items; a receiver that falls further behind is told how many
// items it missed and resumes at the oldest item still held. Sending while no
// receiver exists fails and drops the item. Once every sender is gone,
// receivers drain what is left and are then told the channel is closed.
//
// Senders are plain threads (capture, analysis): `send` only takes a short
// internal lock and never waits for receivers. Receivers are coroutines:
// `co_await receiver.recv()` suspends until an item, a lag or the close.
//
// An item is freed as soon as every receiver that was subscribed when it was
// sent has taken it, so a channel whose receivers keep up holds almost nothing.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.h"

namespace vorlo::broadcast {

// The receiver was more than the capacity behind; `missed` items are gone.
struct Lagged {
  std::uint64_t missed;
};

// Every sender is gone and every held item has been received.
struct Closed {};

template <typename T>
using RecvResult = std::variant<T, Lagged, Closed>;

// Debug text of a receive error: "Lagged(5)" or "Closed".
inline std::string debug_text(const Lagged& lagged) {
  return "Lagged(" + std::to_string(lagged.missed) + ")";
}
inline std::string debug_text(const Closed&) { return "Closed"; }

// Text of a send that found no receiver.
inline constexpr const char* kSendErrorText = "channel closed";

namespace detail {

template <typename T>
class Shared {
 public:
  explicit Shared(std::size_t capacity) : slots_(capacity) { assert(capacity > 0); }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void remove_sender() {
    std::vector<Waiter> woken;
    {
      std::lock_guard lock(mutex_);
      if (--senders_ == 0) woken.swap(waiters_);
    }
    wake(std::move(woken));
  }

  // A new receiver starts after the newest item.
  std::uint64_t subscribe() {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return head_;
  }

  // A copy of a receiver owes the same items as the original.
  void clone_receiver(std::uint64_t next) {
    std::lock_guard lock(mutex_);
    ++receivers_;
    for (std::uint64_t seq = std::max(next, tail()); seq < head_; ++seq) ++slot(seq).owed;
  }

  void remove_receiver(std::uint64_t next) {
    std::lock_guard lock(mutex_);
    --receivers_;
    for (std::uint64_t seq = std::max(next, tail()); seq < head_; ++seq) release(slot(seq));
  }

  Result<Unit, std::string> send(T item) {
    std::vector<Waiter> woken;
    {
      std::lock_guard lock(mutex_);
      if (receivers_ == 0) return err(std::string(kSendErrorText));
      Slot& target = slot(head_);
      target.item = std::make_shared<const T>(std::move(item));
      target.owed = receivers_;
      ++head_;
      woken.swap(waiters_);
    }
    wake(std::move(woken));
    return Unit{};
  }

  // Takes the next item for a receiver at `next`, if one is ready. The item is
  // shared, so the copy for the caller is made outside the lock.
  struct Polled {
    bool ready = false;
    RecvResult<std::shared_ptr<const T>> outcome;
  };

  Polled poll(std::uint64_t& next) {
    std::lock_guard lock(mutex_);
    return poll_locked(next);
  }

  // Calls `handler` once an item, a lag or the close is ready for `next`.
  template <typename Handler>
  void when_ready(std::uint64_t next, Handler&& handler) {
    {
      std::lock_guard lock(mutex_);
      if (!ready_locked(next)) {
        // The pending wait counts as work of the waiter's executor, as any
        // asynchronous operation does, so its io_context does not run out.
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        waiters_.push_back(Waiter{std::move(work), std::forward<Handler>(handler)});
        return;
      }
    }
    boost::asio::post(std::forward<Handler>(handler));
  }

 private:
  struct Slot {
    std::shared_ptr<const T> item;
    std::size_t owed = 0;  // receivers that still have to take the item
  };
  struct Waiter {
    boost::asio::any_io_executor work;
    boost::asio::any_completion_handler<void()> handler;
  };

  Slot& slot(std::uint64_t seq) { return slots_[seq % slots_.size()]; }
  std::uint64_t tail() const { return head_ > slots_.size() ? head_ - slots_.size() : 0; }

  static void release(Slot& s) {
    if (s.owed > 0 && --s.owed == 0) s.item.reset();
  }

  bool ready_locked(std::uint64_t next) const { return next < head_ || senders_ == 0; }

  Polled poll_locked(std::uint64_t& next) {
    if (next < tail()) {
      const std::uint64_t missed = tail() - next;
      next = tail();
      return {true, Lagged{missed}};
    }
    if (next < head_) {
      Slot& s = slot(next++);
      std::shared_ptr<const T> item = s.item;
      release(s);
      return {true, std::move(item)};
    }
    if (senders_ == 0) return {true, Closed{}};
    return {};
  }

  // The sender posts once, to the first waiter's executor, which posts the
  // others' completions and then runs its own: a thousand subscribers cost
  // the sending thread (an analyzer at its fixed pace) one post, not a
  // thousand.
  static void wake(std::vector<Waiter> waiters) {
    if (waiters.empty()) return;
    boost::asio::any_io_executor first = std::move(waiters.front().work);
    boost::asio::post(first, [waiters = std::move(waiters)]() mutable {
      for (std::size_t i = 1; i < waiters.size(); ++i) {
        boost::asio::any_io_executor executor = std::move(waiters[i].work);
        boost::asio::post(executor, [handler = std::move(waiters[i].handler)]() mutable {
          std::move(handler)();
        });
      }
      std::move(waiters.front().handler)();
    });
  }

  std::mutex mutex_;
  std::vector<Slot> slots_;
  std::uint64_t head_ = 0;  // sequence number of the next item sent
  std::size_t senders_ = 0;
  std::size_t receivers_ = 0;
  std::vector<Waiter> waiters_;
};

}  // namespace detail

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared)
      : shared_(std::move(shared)), next_(shared_->subscribe()) {}

  // The copy continues from the same position as the original.
  Receiver(const Receiver& other) : shared_(other.shared_), next_(other.next_) {
    shared_->clone_receiver(next_);
  }
  Receiver(Receiver&& other) noexcept
      : shared_(std::move(other.shared_)), next_(other.next_) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(shared_, other.shared_);
    std::swap(next_, other.next_);
    return *this;
  }
  ~Receiver() {
    if (shared_) shared_->remove_receiver(next_);
  }

  // The next item, a lag report, or the close; nothing when none is ready yet.
  std::optional<RecvResult<T>> try_recv() {
    auto shared = try_recv_shared();
    if (!shared) return std::nullopt;
    return copied(std::move(*shared));
  }

  // Suspends the calling coroutine until try_recv() has something.
  boost::asio::awaitable<RecvResult<T>> recv() {
    auto shared = co_await recv_shared();
    co_return copied(std::move(shared));
  }

  // The forms that hand out the item every receiver shares, without a copy.
  std::optional<RecvResult<std::shared_ptr<const T>>> try_recv_shared() {
    auto polled = shared_->poll(next_);
    if (!polled.ready) return std::nullopt;
    return std::move(polled.outcome);
  }

  boost::asio::awaitable<RecvResult<std::shared_ptr<const T>>> recv_shared() {
    for (;;) {
      if (auto result = try_recv_shared()) co_return std::move(*result);
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
          [this](auto handler) { shared_->when_ready(next_, std::move(handler)); },
          boost::asio::use_awaitable);
    }
  }

 private:
  static RecvResult<T> copied(RecvResult<std::shared_ptr<const T>> outcome) {
    if (auto* item = std::get_if<std::shared_ptr<const T>>(&outcome)) return T(**item);
    if (auto* lagged = std::get_if<Lagged>(&outcome)) return *lagged;
    return Closed{};
  }

  std::shared_ptr<detail::Shared<T>> shared_;
  std::uint64_t next_;
};

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {
    shared_->add_sender();
  }
  Sender(const Sender& other) : Sender(other.shared_) {}
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() {
    if (shared_) shared_->remove_sender();
  }

  // Fails with kSendErrorText, dropping the item, when no receiver exists.
  Result<Unit, std::string> send(T item) { return shared_->send(std::move(item)); }

  // A receiver of every item sent from now on.
  Receiver<T> subscribe() const { return Receiver<T>(shared_); }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

// A channel holding at most `capacity` (> 0) items, with its first sender and receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  Sender<T> sender(shared);
  Receiver<T> receiver(shared);
  return {std::move(sender), std::move(receiver)};
}

}  // namespace vorlo::broadcast
