// DisconnectLights: stops a lights connection and takes it out of its session.

#include "common/log.h"
#include "common/off_runtime.h"
#include "proto/render.h"
#include "src/controller/lights_calls.h"
#include "src/identity.h"

namespace vorlo {
namespace {

// How long the call waits for the last frame to go out and the port or
// socket to be let go of before it answers anyway.
constexpr auto kStopWait = std::chrono::seconds(2);

}  // namespace

boost::asio::awaitable<Result<proto::grpc::Empty, RpcStatus>> disconnect_lights(
    const VorloServer& server, const Metadata& metadata, const proto::grpc::DisconnectLightsRequest& request) {
  auto identity = extract_session_instance(metadata);
  if (!identity) co_return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  if (request.target().empty()) co_return err(invalid_argument("missing lights target"));
  log_out("[" + render(caller) + "] disconnect lights " + request.target() + " in session " + render(token));

  std::shared_ptr<LightsConnection> connection;
  {
    auto found = server.find_session(token);
    if (!found) co_return err(std::move(found).error());
    connection = found->session->lights->take(request.target());
  }
  if (!connection) co_return err(not_found("no lights " + request.target() + " found"));
  connection->stop();
  // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
  auto wait = [connection] { return connection->wait_finished(kStopWait); };
  co_await run_off_runtime(std::move(wait), kStopWait + std::chrono::seconds(1));
  co_return proto::grpc::Empty();
}

}  // namespace vorlo
