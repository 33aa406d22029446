#include "net/rpc/protocol_sniffer.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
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

bool has_bytes(int socket) {
  int available = 0;
  return ::ioctl(socket, FIONREAD, &available) == 0 && available > 0;
}

}  // namespace

ProtocolSniffer::Ticket ProtocolSniffer::enter(int socket) {
  auto waiting = std::make_shared<Waiting>(Waiting{socket, {}});
  std::lock_guard lock(mutex_);
  if (waiting_.size() >= limits_.max_waiting && !waiting_.empty()) {
    // The oldest that has sent nothing goes. One whose bytes have arrived is
    // about to be classified (its wake-up may merely queue behind a flood of
    // accepts); only when all have sent something does the oldest go anyway.
    auto room = std::find_if(waiting_.begin(), waiting_.end(),
                             [](const auto& entry) { return !has_bytes(entry->socket); });
    if (room == waiting_.end()) room = waiting_.begin();
    // Shutting the reading side wakes the waiter as if its client had closed.
    // Its descriptor is still open: a connection leaves this list before its
    // socket is closed.
    (*room)->evicted = true;
    ++evicted_open_;
    ::shutdown((*room)->socket, SHUT_RD);
    waiting_.erase(room);
  }
  waiting->position = waiting_.insert(waiting_.end(), waiting);
  return waiting;
}

bool ProtocolSniffer::evicted(const Waiting& waiting) {
  std::lock_guard lock(mutex_);
  return waiting.evicted;
}

bool ProtocolSniffer::crowded() {
  std::lock_guard lock(mutex_);
  return evicted_open_ >= limits_.max_waiting / 4;
}

bool ProtocolSniffer::leave(const Waiting& waiting) {
  std::lock_guard lock(mutex_);
  if (waiting.evicted) {
    --evicted_open_;
    return false;
  }
  waiting_.erase(waiting.position);
  return true;
}

asio::awaitable<Protocol> ProtocolSniffer::classify(tcp::socket& socket, Ticket waiting) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.first_bytes_deadline;
  asio::steady_timer timer(socket.get_executor(), deadline);
  Protocol protocol = Protocol::gone;
  for (;;) {
    auto woken = co_await (socket.async_wait(tcp::socket::wait_read, tuple_awaitable) ||
                           timer.async_wait(tuple_awaitable));
    if (woken.index() == 1) break;  // silent past the deadline
    if (auto [ec] = std::get<0>(woken); ec) break;
    char head[kHttp2Preface.size()];
    const ssize_t n = ::recv(socket.native_handle(), head, sizeof head, MSG_PEEK);
    // The reactor may report readiness that is gone by the time we look:
    // nothing to read yet is no reason to drop the client.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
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
