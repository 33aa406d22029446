// SubscribeToLights: a viewer receives the frames of one lights connection.

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.h"
#include "common/runtime.h"
#include "proto/render.h"
#include "src/controller/lights_calls.h"
#include "src/controller/lights_preview_feed.h"
#include "src/controller/node_maps.h"
#include "src/identity.h"

namespace vorlo {

// Checks identity and the request, finds the lights connection and the viewer in the session, then
// spawns a detached preview feed on the runtime and answers at once; the feed runs until the
// lights stop or the viewer is gone.
Result<proto::grpc::Empty, RpcStatus> subscribe_to_lights(const VorloServer& server, const Metadata& metadata,
                                                          const proto::grpc::SubscribeToLightsRequest& request) {
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  if (!request.has_instance_id()) return err(invalid_argument("missing instance id"));
  if (request.target().empty()) return err(invalid_argument("missing lights target"));
  const auto& viewer_id = request.instance_id();
  log_out("[" + render(caller) + "] subscribe to lights " + request.target() + ": " + render(token) + " " +
          render(viewer_id));

  auto found = server.find_session(token);
  if (!found) return err(std::move(found).error());
  const auto& session = *found->session;
  // The lights are found through their own lookup before any viewer lock is taken.
  auto connection = session.lights->find(request.target());
  if (!connection) return err(not_found("no lights " + request.target() + " found"));
  std::shared_lock viewers_lock(session.viewers->mutex);
  auto viewer = find_entry(*session.viewers, viewer_id);
  if (!viewer) return err(not_found("no viewer instance " + render(viewer_id) + " found"));
  std::shared_lock viewer_lock(viewer->mutex);

  // The feed takes its own reference to the connection and its own copy of the viewer's sender, so
  // it runs on after this call returns and its locks are released.
  boost::asio::co_spawn(runtime(), run_lights_preview_feed(std::move(connection), viewer->value.updates),
                        boost::asio::detached);
  return proto::grpc::Empty();
}

}  // namespace vorlo
