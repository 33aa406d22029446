#pragma once
// Tells the two protocols of port 9000 apart by peeking at a connection's
// first bytes, without consuming them. A client that stays silent is closed
// once its deadline for those bytes has passed, and only so many connections
// may wait at a time: when one more arrives, the one that has waited longest
// is closed. Silent connections thus never hold the descriptors that clients
// who talk need.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vorlo {

enum class Protocol { http2, http1, gone };

class ProtocolSniffer {
 public:
  struct Limits {
    std::chrono::steady_clock::duration first_bytes_deadline = std::chrono::seconds(10);
    std::size_t max_waiting = 256;
  };

  explicit ProtocolSniffer(Limits limits) : limits_(limits) {}

  // The protocol `socket` speaks, or `gone` when it closed, stayed silent past
  // the deadline, or was closed to make room.
  boost::asio::awaitable<Protocol> classify(boost::asio::ip::tcp::socket& socket);

 private:
  struct Waiting;
  using WaitingList = std::list<std::shared_ptr<Waiting>>;
  struct Waiting {
    int socket;
    WaitingList::iterator position;
    bool evicted = false;
  };

  std::shared_ptr<Waiting> enter(int socket);
  bool evicted(const Waiting& waiting);
  // False when the connection was closed to make room meanwhile.
  bool leave(const Waiting& waiting);

  Limits limits_;
  std::mutex mutex_;
  WaitingList waiting_;  // oldest first
};

}  // namespace vorlo
