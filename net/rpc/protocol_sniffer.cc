#include "net/rpc/protocol_sniffer.h"

#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorlo {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// How often a connection that sent part of the HTTP/2 preface is looked at
// again: the socket stays readable, so waiting for readability would spin.
constexpr auto kPrefacePoll = std::chrono::milliseconds(5);
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

}  // namespace

std::shared_ptr<ProtocolSniffer::Waiting> ProtocolSniffer::enter(int socket) {
  auto waiting = std::make_shared<Waiting>(Waiting{socket, {}});
  std::lock_guard lock(mutex_);
  if (waiting_.size() >= limits_.max_waiting && !waiting_.empty()) {
    // Shutting the reading side wakes the oldest waiter as if its client had
    // closed. Its descriptor is still open: a connection leaves this list
    // before its socket is closed.
    Waiting& oldest = *waiting_.front();
    oldest.evicted = true;
    ::shutdown(oldest.socket, SHUT_RD);
    waiting_.pop_front();
  }
  waiting->position = waiting_.insert(waiting_.end(), waiting);
  return waiting;
}

bool ProtocolSniffer::evicted(const Waiting& waiting) {
  std::lock_guard lock(mutex_);
  return waiting.evicted;
}

bool ProtocolSniffer::leave(const Waiting& waiting) {
  std::lock_guard lock(mutex_);
  if (waiting.evicted) return false;
  waiting_.erase(waiting.position);
  return true;
}

asio::awaitable<Protocol> ProtocolSniffer::classify(tcp::socket& socket) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.first_bytes_deadline;
  asio::steady_timer timer(socket.get_executor(), deadline);
  const auto waiting = enter(socket.native_handle());
  Protocol protocol = Protocol::gone;
  for (;;) {
    auto woken = co_await (socket.async_wait(tcp::socket::wait_read, tuple_awaitable) ||
                           timer.async_wait(tuple_awaitable));
    if (woken.index() == 1) break;  // silent past the deadline
    if (auto [ec] = std::get<0>(woken); ec) break;
    char head[kHttp2Preface.size()];
    const ssize_t n = ::recv(socket.native_handle(), head, sizeof head, MSG_PEEK);
    if (n <= 0) break;
    const auto size = static_cast<std::size_t>(n);
    if (std::memcmp(head, kHttp2Preface.data(), size) != 0) {
      protocol = Protocol::http1;
      break;
    }
    if (size == kHttp2Preface.size()) {
      protocol = Protocol::http2;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    asio::steady_timer pause(socket.get_executor(), kPrefacePoll);
    co_await pause.async_wait(tuple_awaitable);
    if (evicted(*waiting)) break;
  }
  if (!leave(*waiting)) co_return Protocol::gone;
  co_return protocol;
}

}  // namespace vorlo
