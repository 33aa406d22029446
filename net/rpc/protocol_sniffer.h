#pragma once
// Tells the two protocols of port 9000 apart by peeking at a connection's
// first bytes, without consuming them. A client that stays silent is closed
// once its deadline for those bytes has passed, and only so many connections
// whose bytes do not tell their protocol yet may wait at a time: when one more
// arrives, the one of them that has waited longest is closed. Silent
// connections thus never hold the descriptors that clients who talk need, and
// a crowd of clients that did talk is never turned away.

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
  struct Waiting;

 public:
  struct Limits {
    std::chrono::steady_clock::duration first_bytes_deadline = std::chrono::seconds(10);
    std::size_t max_waiting = 256;
  };

  // A connection's place among those waiting, taken when it is accepted.
  using Ticket = std::shared_ptr<Waiting>;

  explicit ProtocolSniffer(Limits limits) : limits_(limits) {}

  // Takes a place for a just accepted `socket`, making room at once if needed,
  // so the bound on undecided connections holds however far the classifying
  // tasks lag behind accepts.
  Ticket enter(int socket);

  // True while so many connections that were made room for have not closed
  // yet that accepting more would only pile up descriptors.
  bool crowded();

  // The protocol `socket` speaks, or `gone` when it closed, stayed silent past
  // the deadline, or was closed to make room. The caller closes a socket that
  // is `gone`.
  boost::asio::awaitable<Protocol> classify(boost::asio::ip::tcp::socket& socket, Ticket ticket);

 private:
  using WaitingList = std::list<std::shared_ptr<Waiting>>;
  struct Waiting {
    int socket;
    WaitingList::iterator position;
    bool told = false;  // in `told_`: its bytes were seen to tell its protocol
    bool evicted = false;
  };

  // The oldest connection in `unknown_` whose bytes do not tell its protocol
  // yet; those found to tell it on the way move to `told_`.
  WaitingList::iterator oldest_undecided();

  bool evicted(const Waiting& waiting);
  // False when the connection was closed to make room meanwhile.
  bool leave(const Waiting& waiting);

  Limits limits_;
  std::mutex mutex_;
  // Oldest first. A connection's bytes, once they tell its protocol, keep
  // telling it, so each is looked at until then and never again after: making
  // room costs a few peeks however many connections wait over the bound.
  WaitingList unknown_;
  WaitingList told_;
  std::size_t evicted_open_ = 0;  // made room for, still being classified
};

}  // namespace vorlo
