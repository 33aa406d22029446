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

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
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
  // Completes every parked operation with success. Caller holds the owner's lock.
  void wake_all() {
    for (auto& parked : handlers_) complete(std::move(parked), {});
    handlers_.clear();
  }

  // Completes the oldest parked operation with success. Caller holds the owner's lock.
  void wake_one() {
    if (handlers_.empty()) return;
    Parked first = std::move(handlers_.front());
    handlers_.erase(handlers_.begin());
    complete(std::move(first), {});
  }

  bool empty() const { return handlers_.empty(); }

  // Initiates a wait on the Waiters member `member` of `owner` (a shared
  // object with a `mutex` member). `ready` is checked under the lock; when it
  // holds the operation completes at once. The operation's executor is an
  // any_io_executor, as that of every runtime coroutine.
  template <typename Owner, typename Ready, typename Token>
  static auto async_wait(std::shared_ptr<Owner> owner, Waiters Owner::*member, Ready ready,
                         Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [owner = std::move(owner), member, ready = std::move(ready)](auto completion) mutable {
          auto slot = boost::asio::get_associated_cancellation_slot(completion);
          boost::asio::any_io_executor executor = boost::asio::get_associated_executor(completion);
          Parked parked(Handler(std::move(completion)), std::move(executor), slot);
          std::unique_lock lock(owner->mutex);
          if (ready()) {
            lock.unlock();
            complete(std::move(parked), {});
            return;
          }
          Waiters& waiters = (*owner).*member;
          const std::uint64_t id = parked.id = waiters.next_id_++;
          waiters.handlers_.push_back(std::move(parked));
          if (slot.is_connected()) {
            slot.assign([owner, member, id](boost::asio::cancellation_type) {
              std::unique_lock lock(owner->mutex);
              Waiters& w = (*owner).*member;
              auto it = std::find_if(w.handlers_.begin(), w.handlers_.end(),
                                     [id](const Parked& each) { return each.id == id; });
              if (it == w.handlers_.end()) return;
              Parked cancelled = std::move(*it);
              w.handlers_.erase(it);
              lock.unlock();
              complete(std::move(cancelled), boost::asio::error::operation_aborted);
            });
          }
        },
        token);
  }

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  // A parked operation: its handler, the executor where its completion runs,
  // and its cancellation slot.
  struct Parked {
    Parked(Handler handler, boost::asio::any_io_executor executor, boost::asio::cancellation_slot slot)
        : handler(std::move(handler)), executor(std::move(executor)), slot(slot) {}
    Parked(Parked&&) noexcept = default;
    // Boost 1.81's any_completion_handler wraps the other handler in a new one
    // on move assignment (whose cancellation state then takes over the slot);
    // a swap moves it as it is.
    Parked& operator=(Parked&& other) noexcept {
      id = other.id;
      handler.swap(other.handler);
      executor = std::move(other.executor);
      slot = other.slot;
      return *this;
    }

    std::uint64_t id = 0;
    Handler handler;
    boost::asio::any_io_executor executor;
    boost::asio::cancellation_slot slot;
  };

  // Posts the completion to the operation's executor. It first clears the
  // operation's cancellation slot, so a cancellation that comes after the
  // wake finds no handler of ours to run.
  static void complete(Parked parked, boost::system::error_code ec) {
    boost::asio::post(parked.executor, [handler = std::move(parked.handler), slot = parked.slot, ec]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(handler)(ec);
    });
  }

  // In the order they parked; few at a time, so a search by id is cheap.
  std::vector<Parked> handlers_;
  std::uint64_t next_id_ = 0;
};

}  // namespace vorlo
