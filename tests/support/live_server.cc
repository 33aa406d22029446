/*
 * Runs the server's gRPC front on a spare loopback port inside the test process, serving on the
 * shared runtime until a boolean watch flips to true; the destructor flips it and waits for
 * serving to finish.
 */
#include "tests/support/live_server.h"

#include <cstdlib>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "common/runtime.h"
#include "net/rpc/grpc_front.h"
#include "src/server_state.h"
#include "src/services.h"

namespace vorlo::testing {
LiveServer::LiveServer(Config config) {
  auto [sender, receiver] = Watch<bool>::create(false);
  shutdown_.emplace(std::move(sender));
  VorloServer state(config, receiver);
  // Port 0 lets the system pick a free port, read back below.
  auto front = GrpcFront::bind({boost::asio::ip::address_v4::loopback(), 0}, build_router(state));
  if (!front) {
    std::cerr << "cannot bind the test server: " << front.error() << "\n";
    std::abort();
  }
  port_ = front.value()->port();
  served_ = boost::asio::co_spawn(
      runtime(),
      [front = std::move(front).value(), receiver = std::move(receiver)]() mutable
      -> boost::asio::awaitable<void> {
        // Serving ends once the receiver sees a change, which `stop` causes by sending true.
        co_await front->serve([&receiver]() -> boost::asio::awaitable<void> { co_await receiver.changed(); });
      },
      boost::asio::use_future);
}

LiveServer::~LiveServer() {
  stop();
  // Waits at most 30 seconds; a front that has not drained by then is not waited for further.
  drained_within(std::chrono::seconds(30));
}

bool LiveServer::drained_within(std::chrono::seconds timeout) {
  if (!served_.valid()) return true;
  if (served_.wait_for(timeout) != std::future_status::ready) return false;
  // `get` rethrows any exception the serving coroutine ended with.
  served_.get();
  return true;
}

}  // namespace vorlo::testing
