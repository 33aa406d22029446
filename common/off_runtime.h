#pragma once
// Work that may block (opening a sound device or a serial port, a name
// lookup) runs on a thread of its own, so no runtime thread ever waits on it.
// The caller waits at most until a deadline: a device that hangs costs one
// parked thread, never the service. What the work returns after the caller
// gave up is dropped on that thread, so closing a late device blocks nobody.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace vorlo {

namespace off_runtime_detail {

// Threads still inside work whose caller may have given up. Bounded, so
// callers hammering a hung device cannot pile up threads without end.
inline std::atomic<std::size_t>& threads_out() {
  static std::atomic<std::size_t> count{0};
  return count;
}

}  // namespace off_runtime_detail

inline constexpr std::size_t kMaxThreadsOffRuntime = 32;

// Runs `work()` on a new thread and waits for its value without blocking the
// runtime. Nothing when the deadline passes first, or when too many earlier
// jobs are still stuck.
template <typename Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work>>> run_off_runtime(
    Work work, std::chrono::steady_clock::duration deadline) {
  using Value = std::invoke_result_t<Work>;
  // The value travels as an optional: a failed receive needs a default-constructed one.
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<Value>)>;

  auto& out = off_runtime_detail::threads_out();
  if (out.fetch_add(1) >= kMaxThreadsOffRuntime) {
    out.fetch_sub(1);
    co_return std::nullopt;
  }

  // The channel belongs to the caller's execution context, which may be gone
  // by the time hung work returns. So the thread reaches the channel only
  // through this hand-off, which the caller empties, under its lock, before
  // it stops waiting.
  struct Handoff {
    std::mutex lock;
    std::shared_ptr<Channel> channel;
  };
  auto executor = co_await boost::asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  auto handoff = std::make_shared<Handoff>();
  handoff->channel = channel;
  struct Release {
    Handoff& handoff;
    ~Release() {
      std::lock_guard guard(handoff.lock);
      handoff.channel.reset();
    }
  } release{*handoff};
  try {
    std::thread([handoff, work = std::move(work)]() mutable {
      std::optional<Value> value(work());
      {
        std::lock_guard guard(handoff->lock);
        // A closed or released channel refuses the value, which is then dropped here.
        if (handoff->channel) handoff->channel->try_send(boost::system::error_code{}, std::move(value));
      }
      value.reset();
      off_runtime_detail::threads_out().fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    out.fetch_sub(1);
    co_return std::nullopt;
  }

  // Closing lets a value already sent still be received, so a result that
  // raced the deadline is not lost.
  boost::asio::steady_timer timer(executor, deadline);
  timer.async_wait([weak = std::weak_ptr<Channel>(channel)](boost::system::error_code ec) {
    if (auto alive = weak.lock(); alive && !ec) alive->close();
  });
  auto [ec, value] = co_await channel->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  timer.cancel();
  if (ec) co_return std::nullopt;
  co_return std::move(value);
}

}  // namespace vorlo
