#pragma once
// Port 9000: one TCP listener for both transports. Each accepted connection
// is peeked at: the HTTP/2 client preface goes to grpc++, anything else is
// HTTP/1.1 and goes to the gRPC-Web connection.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <grpcpp/server.h>

#include "common/result.h"
#include "net/rpc/drain.h"
#include "net/rpc/grpc_transport.h"
#include "net/rpc/protocol_sniffer.h"
#include "net/rpc/router.h"
#include "net/tcp/accept_backoff.h"

namespace vorlo {

class GrpcFront : public std::enable_shared_from_this<GrpcFront> {
 public:
  // Builds the grpc++ server and binds `address`; the bind error as text.
  static Result<std::shared_ptr<GrpcFront>, std::string> bind(boost::asio::ip::tcp::endpoint address,
                                                              std::shared_ptr<const Router> router);

  // Serves until `shutdown` completes, then stops accepting and waits until
  // the open calls have ended.
  boost::asio::awaitable<void> serve(std::function<boost::asio::awaitable<void>()> shutdown);

  unsigned short port() const;

 private:
  GrpcFront(boost::asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router);
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> hand_over(boost::asio::ip::tcp::socket socket);

  std::shared_ptr<const Router> router_;
  GrpcGenericService service_;
  std::unique_ptr<grpc::Server> server_;
  boost::asio::ip::tcp::acceptor acceptor_;
  AcceptBackoff backoff_;
  ProtocolSniffer sniffer_{ProtocolSniffer::Limits{}};
  std::shared_ptr<Drain> drain_ = std::make_shared<Drain>();
};

}  // namespace vorlo
