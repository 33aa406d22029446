#pragma once
// Handlers parked until an event, for the small awaitable primitives of this
// folder. A parked handler completes with success when woken, or with
// operation_aborted when its operation is cancelled (for example by losing a
// race in `||`). Completions are posted to the handler's own executor, never
// run inline, so they never run under the owner's lock.
//
// A cancellation slot is not thread-safe: the group that races waits with `||`
// cancels the losers on the executor of the operands, while a woken wait
// completes on its own. Waits raced that way must run on a strand, so both
// happen on one thread at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace vorlo {

// Waits that lose a race are cancelled often: complete them with an error
// code rather than an exception, which is costly on a per-message path.
inline constexpr auto kWaitToken = boost::asio::as_tuple(boost::asio::use_awaitable);

class Waiters {
 public:
  // Posts the parked operation's completion to its own executor.
  using Handler = std::function<void(boost::system::error_code)>;

  // Completes every parked handler with success. Caller holds the owner's lock.
  void wake_all() {
    auto parked = std::move(handlers_);
    handlers_.clear();
    for (auto& [id, handler] : parked) complete(std::move(handler), {});
  }

  // Completes the oldest parked handler with success. Caller holds the owner's lock.
  void wake_one() {
    if (handlers_.empty()) return;
    auto first = handlers_.begin();
    Handler handler = std::move(first->second);
    handlers_.erase(first);
    complete(std::move(handler), {});
  }

  bool empty() const { return handlers_.empty(); }

  static void complete(Handler handler, boost::system::error_code ec) { handler(ec); }

  // The completion, posted to the handler's executor. It first clears the
  // operation's cancellation slot, so a cancellation that comes after the
  // wake finds no handler of ours to run.
  template <typename CompletionHandler>
  static Handler poster(CompletionHandler handler) {
    auto executor = boost::asio::get_associated_executor(handler);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto shared = std::make_shared<CompletionHandler>(std::move(handler));
    return [shared, executor, slot](boost::system::error_code ec) mutable {
      boost::asio::post(executor, [shared, slot, ec]() mutable {
        if (slot.is_connected()) slot.clear();
        std::move(*shared)(ec);
      });
    };
  }

  // Initiates a wait on the Waiters member `member` of `owner` (a shared
  // object with a `mutex` member). `ready` is checked under the lock; when it
  // holds the operation completes at once.
  template <typename Owner, typename Ready, typename Token>
  static auto async_wait(std::shared_ptr<Owner> owner, Waiters Owner::*member, Ready ready,
                         Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [owner = std::move(owner), member, ready = std::move(ready)](auto completion) mutable {
          auto slot = boost::asio::get_associated_cancellation_slot(completion);
          Handler handler = poster(std::move(completion));
          std::unique_lock lock(owner->mutex);
          if (ready()) {
            lock.unlock();
            complete(std::move(handler), {});
            return;
          }
          Waiters& waiters = (*owner).*member;
          const std::uint64_t id = waiters.next_id_++;
          waiters.handlers_.emplace(id, std::move(handler));
          if (slot.is_connected()) {
            slot.assign([owner, member, id](boost::asio::cancellation_type) {
              std::unique_lock lock(owner->mutex);
              Waiters& w = (*owner).*member;
              auto it = w.handlers_.find(id);
              if (it == w.handlers_.end()) return;
              Handler cancelled = std::move(it->second);
              w.handlers_.erase(it);
              lock.unlock();
              complete(std::move(cancelled), boost::asio::error::operation_aborted);
            });
          }
        },
        token);
  }

 private:
  std::map<std::uint64_t, Handler> handlers_;
  std::uint64_t next_id_ = 0;
};

}  // namespace vorlo
