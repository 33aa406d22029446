// Connections accepted faster than they are classified, as in a flood of
// accepts: which of them make room for the next, and which never do.

#include "net/rpc/protocol_sniffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using vorlo::Protocol;
using vorlo::ProtocolSniffer;

constexpr char kSilent[] = "";
constexpr char kHalfPreface[] = "PRI * HTTP/2";
constexpr char kRequest[] = "POST /proto.grpc.RemoteController/GetSessions HTTP/1.1\r\n";

// Accepted connections, each entered into the sniffer as it is accepted and
// classified only once all are in.
class Arrivals {
 public:
  explicit Arrivals(ProtocolSniffer::Limits limits) : sniffer_(limits) {}

  void arrive(const std::string& first_bytes) {
    auto& client = clients_.emplace_back(io_);
    client.connect(acceptor_.local_endpoint());
    if (!first_bytes.empty()) asio::write(client, asio::buffer(first_bytes));
    auto& server = servers_.emplace_back(acceptor_.accept());
    tickets_.push_back(sniffer_.enter(server.native_handle()));
  }

  std::vector<Protocol> classify_all() {
    std::vector<Protocol> told(servers_.size(), Protocol::gone);
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      asio::co_spawn(
          io_,
          [](ProtocolSniffer& sniffer, tcp::socket& socket, ProtocolSniffer::Ticket ticket,
             Protocol& result) -> asio::awaitable<void> { result = co_await sniffer.classify(socket, ticket); }(
              sniffer_, servers_[i], tickets_[i], told[i]),
          asio::detached);
    }
    io_.run();
    return told;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  ProtocolSniffer sniffer_;
  std::vector<tcp::socket> clients_;
  std::vector<tcp::socket> servers_;
  std::vector<ProtocolSniffer::Ticket> tickets_;
};

constexpr ProtocolSniffer::Limits kFourWaiting{.first_bytes_deadline = std::chrono::seconds(2), .max_waiting = 4};

TEST(ProtocolSniffer, ACrowdOfClientsWhoseBytesTellTheirProtocolIsNeverTurnedAway) {
  Arrivals arrivals(kFourWaiting);
  for (int i = 0; i < 20; ++i) arrivals.arrive(kRequest);
  EXPECT_EQ(arrivals.classify_all(), std::vector<Protocol>(20, Protocol::http1));
}

TEST(ProtocolSniffer, OverTheBoundTheOldestUndecidedConnectionMakesRoom) {
  Arrivals arrivals(kFourWaiting);
  for (const char* first_bytes : {kSilent, kHalfPreface, kRequest, kRequest,  // the bound is reached
                                  kRequest,                                    // the silent one goes
                                  kRequest,                                    // the half preface goes
                                  kSilent,                                     // nobody undecided: waits over the bound
                                  kRequest}) {                                 // the second silent one goes
    arrivals.arrive(first_bytes);
  }
  EXPECT_EQ(arrivals.classify_all(),
            (std::vector<Protocol>{Protocol::gone, Protocol::gone, Protocol::http1, Protocol::http1, Protocol::http1,
                                   Protocol::http1, Protocol::gone, Protocol::http1}));
}

}  // namespace
