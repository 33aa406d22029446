#include "net/tcp/accept_backoff.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"

namespace vorlo {
namespace {

namespace asio = boost::asio;

// At most ten tries a second while the failure lasts: cheap, and a freed
// descriptor is put to use soon enough.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

}  // namespace

asio::awaitable<void> AcceptBackoff::after_failure(const boost::system::error_code& error) {
  if (error == asio::error::connection_aborted) co_return;
  if (!failing_) {
    failing_ = true;
    log_err("failed to accept a connection on " + listener_ + ": " + error.message());
  }
  asio::steady_timer pause(co_await asio::this_coro::executor, kRetryPause);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace vorlo
