#include "net/rpc/protocol_sniffer.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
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

// Whether what `socket` has sent so far (`head`, `size` bytes) tells its protocol.
std::optional<Protocol> protocol_of(const char* head, std::size_t size) {
  if (std::memcmp(head, kHttp2Preface.data(), size) != 0) return Protocol::http1;
  if (size == kHttp2Preface.size()) return Protocol::http2;
  return std::nullopt;
}

// A connection whose protocol its bytes do not tell yet: silent, or part of
// the way through the HTTP/2 preface.
bool undecided(int socket) {
  char head[kHttp2Preface.size()];
  const ssize_t n = ::recv(socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  return n <= 0 || !protocol_of(head, static_cast<std::size_t>(n));
}

}  // namespace

ProtocolSniffer::WaitingList::iterator ProtocolSniffer::oldest_undecided() {
  auto entry = unknown_.begin();
  while (entry != unknown_.end() && !undecided((*entry)->socket)) {
    (*entry)->told = true;
    told_.splice(told_.end(), unknown_, entry++);
  }
  return entry;
}

ProtocolSniffer::Ticket ProtocolSniffer::enter(int socket) {
  auto waiting = std::make_shared<Waiting>(Waiting{socket, {}});
  std::lock_guard lock(mutex_);
  if (unknown_.size() + told_.size() >= limits_.max_waiting) {
    // The oldest whose bytes do not tell its protocol yet goes. One whose bytes
    // do is as good as classified (its wake-up may merely queue behind a flood
    // of accepts, such as a thousand viewers coming back at once), so when
    // every waiting one is such, none goes and the new one waits over the bound.
    auto room = oldest_undecided();
    if (room != unknown_.end()) {
      // Shutting the reading side wakes the waiter as if its client had closed.
      // Its descriptor is still open: a connection leaves this list before its
      // socket is closed.
      (*room)->evicted = true;
      ++evicted_open_;
      ::shutdown((*room)->socket, SHUT_RD);
      unknown_.erase(room);
    }
  }
  waiting->position = unknown_.insert(unknown_.end(), waiting);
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
  (waiting.told ? told_ : unknown_).erase(waiting.position);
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
    if (auto told = protocol_of(head, static_cast<std::size_t>(n))) {
      protocol = *told;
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
