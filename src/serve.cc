/*
 * Defines VorloServer::serve. It logs both listen addresses, raises the descriptor limit, builds
 * the router from this server and starts the static frontend. It then binds the gRPC front and
 * runs it until the shutdown watch changes or closes.
 */
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "common/log.h"
#include "net/frontend/frontend.h"
#include "net/rpc/grpc_front.h"
#include "net/tcp/descriptor_limit.h"
#include "net/tcp/host_port.h"
#include "proto/protobuf_log.h"
#include "src/server_state.h"
#include "src/services.h"

namespace vorlo {
namespace {

using boost::asio::ip::tcp;

// Only the gRPC port comes from the config; the frontend port and directory are fixed.
constexpr unsigned short kFrontendPort = 8888;
constexpr char kFrontendDirectory[] = "../../www/build";

}  // namespace

boost::asio::awaitable<Result<Unit, std::string>> VorloServer::serve() const {
  const tcp::endpoint grpc_address(boost::asio::ip::address_v4::any(), config_.start.port);
  const tcp::endpoint frontend_address(boost::asio::ip::address_v4::any(), kFrontendPort);
  route_protobuf_logs();
  log_out("grpc listening at " + host_port(grpc_address));
  log_out("frontend served at " + host_port(frontend_address));

  raise_descriptor_limit();
  auto router = build_router(*this);
  spawn_frontend(frontend_address, kFrontendDirectory);

  auto front = GrpcFront::bind(grpc_address, std::move(router));
  // A bind failure returns its error string; the frontend spawned above has already started.
  if (!front) co_return err(std::move(front).error());

  // A receiver that starts from the version the state's own receiver has
  // seen, so a stop before start still shuts down.
  auto shutdown = shutdown_;
  // `shutdown` lives in this coroutine's frame until serve returns, so capturing it by reference
  // is enough for the callback.
  co_await front.value()->serve([&shutdown]() -> boost::asio::awaitable<void> {
    if (co_await shutdown.changed() == Watch<bool>::Receiver::Change::closed) {
      log_err("failed to shutdown: the shutdown channel was closed");
    }
  });
  co_return Unit{};
}

}  // namespace vorlo
