/*
 * Accepts TCP connections on one listener and routes each one by what its first bytes show. HTTP/2
 * goes to a grpc++ server built in the constructor, which is given the descriptor. HTTP/1 goes to
 * the gRPC-Web connection code, which shares `drain_` with this class. `bind` opens the acceptor
 * and constructs the front. `serve` then spawns `accept_loop` on the acceptor's strand and waits
 * for its `shutdown` awaitable. After that it closes the acceptor, starts the drain, shuts grpc++
 * down on a separate thread, and waits for both grpc++ and the drain to finish.
 */
#include "net/rpc/grpc_front.h"

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <absl/synchronization/mutex.h>
#include <grpc/grpc.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_posix.h>

#include "common/event.h"
#include "net/rpc/grpc_web_connection.h"
#include "net/tcp/host_port.h"
#include "common/runtime.h"

namespace vorlo {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// `accept_loop` sleeps this long between checks of `sniffer_.crowded()`, so while crowded it
// rechecks about once a millisecond.
constexpr auto kCrowdedPause = std::chrono::milliseconds(1);

}  // namespace

asio::awaitable<void> GrpcFront::hand_over(tcp::socket socket, ProtocolSniffer::Ticket ticket) {
  // Keeps the front alive for as long as this detached coroutine runs.
  auto self = shared_from_this();
  switch (co_await sniffer_.classify(socket, std::move(ticket))) {
    case Protocol::http2: {
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // `release` gives up the descriptor, so the asio socket will not close it; from here on
      // grpc++ serves the connection.
      grpc::AddInsecureChannelFromFd(server_.get(), socket.release());
      break;
    }
    case Protocol::http1:
      serve_grpc_web(std::move(socket), router_, drain_);
      break;
    // The socket is destroyed when the coroutine returns, which closes it.
    case Protocol::gone:
      break;
  }
}

// Members are initialized in declaration order. So `router_` copies `router` before `service_`
// moves from it, and `acceptor_` is already set when `backoff_` reads its local endpoint.
GrpcFront::GrpcFront(tcp::acceptor acceptor, std::shared_ptr<const Router> router)
    : router_(router),
      service_(std::move(router)),
      acceptor_(std::move(acceptor)),
      backoff_(host_port(acceptor_.local_endpoint())) {
  // Debian's Abseil keeps its debug checks, so every lock grpc takes would feed
  // a lock-order graph: several per cent of the server's CPU with many streams.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  grpc::ServerBuilder builder;
  // Limits each HTTP/2 connection to 128 concurrent calls.
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, 128);
  // The service must be registered before `BuildAndStart`. Since `server_` is declared after
  // `service_`, the server is destroyed first.
  builder.RegisterCallbackGenericService(&service_);
  server_ = builder.BuildAndStart();
}

Result<std::shared_ptr<GrpcFront>, std::string> GrpcFront::bind(tcp::endpoint address,
                                                                std::shared_ptr<const Router> router) {
  // The acceptor runs on a strand of its own; `serve` later closes it on that same strand.
  tcp::acceptor acceptor(asio::make_strand(runtime()));
  boost::system::error_code ec;
  acceptor.open(address.protocol(), ec);
  // Each step runs only if the earlier ones succeeded, so `ec` holds the first failure, which is
  // returned as text.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(address, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err(ec.message());
  // The constructor is private, which is why this uses `new` rather than `make_shared`.
  return std::shared_ptr<GrpcFront>(new GrpcFront(std::move(acceptor), std::move(router)));
}

unsigned short GrpcFront::port() const { return acceptor_.local_endpoint().port(); }

asio::awaitable<void> GrpcFront::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    // Connections made room for close on their own tasks; under a flood of
    // accepts, let them catch up first.
    while (sniffer_.crowded()) {
      asio::steady_timer pause(acceptor_.get_executor(), kCrowdedPause);
      co_await pause.async_wait(tuple_awaitable);
    }
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(runtime()), tuple_awaitable);
    // Closing the acceptor in `serve` ends a pending accept with `operation_aborted`, and that
    // ends the loop.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) {
      // The backoff decides how long to wait before the next accept; `succeeded` below resets it.
      co_await backoff_.after_failure(ec);
      continue;
    }
    backoff_.succeeded();
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The ticket is taken while the socket is still here, because its native handle is needed.
    auto ticket = sniffer_.enter(socket.native_handle());
    // The executor is read before `socket` is moved into `hand_over`. Reading it inside the
    // `co_spawn` call could see a moved-from socket, since the order in which arguments are
    // evaluated is unspecified.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, hand_over(std::move(socket), std::move(ticket)), asio::detached);
  }
}

asio::awaitable<void> GrpcFront::serve(std::function<asio::awaitable<void>()> shutdown) {
  auto executor = acceptor_.get_executor();
  asio::co_spawn(executor, accept_loop(), asio::detached);
  co_await shutdown();
  // Stop accepting on the acceptor's own strand.
  co_await asio::post(executor, asio::use_awaitable);
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  // The drain starts only after no new connections can arrive.
  drain_->start();
  // grpc++'s Shutdown blocks until every call has ended: keep it off the runtime.
  Event grpc_done;
  // `Shutdown` blocks, so it runs on a detached thread. Only the raw server pointer is captured,
  // and `grpc_done` signals the coroutine when it is done.
  std::thread([server = server_.get(), grpc_done] () mutable {
    server->Shutdown();
    grpc_done.set();
  }).detach();
  co_await grpc_done.wait();
  // HTTP/2 calls have ended by now; this waits for the gRPC-Web connections too.
  co_await drain_->idle().wait();
}

}  // namespace vorlo
