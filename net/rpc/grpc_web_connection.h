#pragma once
// The HTTP/1.1 side of port 9000: gRPC-Web calls (binary and text forms) and
// CORS preflights, one connection object per accepted socket.

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "net/rpc/drain.h"
#include "net/rpc/router.h"

namespace vorlo {

// Serves `socket` (whose first bytes may already be buffered by the kernel
// only, never consumed) until the client closes it or the front drains.
void serve_grpc_web(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                    std::shared_ptr<Drain> drain);

}  // namespace vorlo
