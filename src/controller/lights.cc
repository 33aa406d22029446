// ConnectLightsToAudioAnalyzer: LED strips that follow an analyzer's results.

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.h"
#include "proto/render.h"
#include "src/controller/controller_service.h"
#include "src/controller/node_maps.h"
#include "src/identity.h"
#include "graph/lights/lights_workers.h"
#include "common/runtime.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

Result<InstanceSubscriptions, RpcStatus> connect_lights(const VorloServer& server, const Metadata& metadata,
                                                        const ConnectLightsToAudioAnalyzerRequest& request) {
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  if (!request.has_lights()) return err(invalid_argument("missing lights"));
  const auto& lights = request.lights();
  if (lights.serial_port().empty()) return err(invalid_argument("missing light serial connection port"));
  if (lights.strips().empty()) return err(invalid_argument("no light strips"));
  if (!request.has_audio_analyzer_descriptor()) return err(invalid_argument("missing audio analyzer descriptor"));
  const auto& descriptor = request.audio_analyzer_descriptor();
  log_out("[" + render(caller) + "] connect leds to analyzer " + render(descriptor) + " in session " +
          render(token));

  auto found = server.find_session(token);
  if (!found) return err(std::move(found).error());
  const auto& session = *found->session;
  std::shared_lock analyzers_lock(session.analyzers->mutex);
  auto analyzer = find_entry(*session.analyzers, descriptor);
  if (!analyzer) return err(not_found("no audio analyzer " + render(descriptor) + " found"));
  std::shared_lock analyzer_lock(analyzer->mutex);

  log_out("light serial port: " + lights.serial_port());
  log_out("num light strips: " + std::to_string(lights.strips_size()));
  auto colors = std::make_shared<ColorRing>();
  start_led_thread(lights, colors);
  boost::asio::co_spawn(runtime(), run_lights_color_task(analyzer->value->subscribe(), colors),
                        boost::asio::detached);
  return InstanceSubscriptions();
}

}  // namespace

void register_lights_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/ConnectLightsToAudioAnalyzer",
             unary_method_on<ConnectLightsToAudioAnalyzerRequest>(server, connect_lights));
}

}  // namespace vorlo
