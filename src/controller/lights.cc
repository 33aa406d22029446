// ConnectLightsToAudioAnalyzer: LED strips on a serial microcontroller or a
// network pixel controller that follow an analyzer's results.

#include <mutex>
#include <optional>

#include "common/log.h"
#include "common/off_runtime.h"
#include "graph/lights/lights_target.h"
#include "graph/lights/network_lights.h"
#include "graph/lights/serial_lights.h"
#include "proto/render.h"
#include "src/controller/controller_service.h"
#include "src/controller/lights_calls.h"
#include "src/controller/lights_request.h"
#include "src/controller/node_maps.h"
#include "src/identity.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

// A name lookup that takes longer than this counts as failed.
constexpr auto kHostLookupDeadline = std::chrono::seconds(5);

// Resolves the host and opens the socket of network lights, off the runtime.
boost::asio::awaitable<Result<NetworkOutput, RpcStatus>> open_output(const NetworkLights& network) {
  // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
  auto open = [network] { return open_network_output(network); };
  // The open runs on another thread with a deadline; an empty result means the deadline passed,
  // which is answered like a failed lookup, as an unknown host.
  auto opened = co_await run_off_runtime(std::move(open), kHostLookupDeadline);
  const auto unknown_host = invalid_argument("unknown light host: " + network.host());
  if (!opened) co_return err(unknown_host);
  // Any socket failure other than an unknown host is logged with its reason, while the caller sees
  // only a generic internal error.
  if (!*opened) {
    if (opened->error().kind == NetworkOutputError::Kind::unknown_host) co_return err(unknown_host);
    log_err("failed to open a socket for lights: " + opened->error().reason);
    co_return err(internal_error("failed to open lights socket"));
  }
  co_return std::move(*opened).value();
}

// Checks identity and the request, opens the network output if one is asked for, then, holding
// shared locks on the analyzer map and the analyzer, puts a new connection into the session's
// lights, stops any connection it displaces, and starts the lights on a fresh analyzer
// subscription.
boost::asio::awaitable<Result<InstanceSubscriptions, RpcStatus>> connect_lights(
    const VorloServer& server, const Metadata& metadata, const ConnectLightsToAudioAnalyzerRequest& request) {
  auto identity = extract_session_instance(metadata);
  if (!identity) co_return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  // The request-only checks come first, so a malformed request never leads to a host lookup.
  if (auto checked = check_lights(request); !checked) co_return err(std::move(checked).error());
  const Lights& lights = request.lights();
  std::optional<NetworkOutput> output;
  // The socket is opened before the session is found or any lock is taken, because the lookup can
  // take up to kHostLookupDeadline.
  if (lights.has_network()) {
    auto opened = co_await open_output(lights.network());
    if (!opened) co_return err(std::move(opened).error());
    output.emplace(std::move(opened).value());
  }
  if (!request.has_audio_analyzer_descriptor()) co_return err(invalid_argument("missing audio analyzer descriptor"));
  const auto& descriptor = request.audio_analyzer_descriptor();
  log_out("[" + render(caller) + "] connect leds to analyzer " + render(descriptor) + " in session " +
          render(token));

  auto found = server.find_session(token);
  if (!found) co_return err(std::move(found).error());
  const auto& session = *found->session;
  // Shared locks keep the analyzer in its map while it is subscribed to; removal takes the map's
  // lock exclusively.
  std::shared_lock analyzers_lock(session.analyzers->mutex);
  auto analyzer = find_entry(*session.analyzers, descriptor);
  if (!analyzer) co_return err(not_found("no audio analyzer " + render(descriptor) + " found"));
  std::shared_lock analyzer_lock(analyzer->mutex);

  const float brightness = brightness_of(lights);
  if (output) {
    const NetworkLights& network = lights.network();
    const std::string target = network_target(network);
    log_out("light network target: " + target);
    log_out("num light pixels: " + std::to_string(network.pixel_count()));
    auto connection = std::make_shared<LightsConnection>(target, descriptor, lights.effect(), network.pixel_count());
    // The displaced connection is stopped before the new lights start and is handed to them along
    // with the new connection.
    auto replaced = session.lights->replace(connection);
    if (replaced) replaced->stop();
    // The output, the analyzer subscription and the new connection move into the started lights,
    // with a frame sized to the pixel count, so 170 pixels give a 170-pixel frame.
    start_network_lights(std::move(*output), PixelFrame(lights.effect(), network.pixel_count(), brightness),
                         analyzer->value->subscribe(), std::move(connection), std::move(replaced));
  } else {
    log_out("light serial port: " + lights.serial_port());
    log_out("num light strips: " + std::to_string(lights.strips_size()));
    // The microcontroller takes one colour for all its LEDs: frames of one pixel.
    auto connection = std::make_shared<LightsConnection>(serial_target(lights.serial_port()), descriptor,
                                                         LIGHTS_EFFECT_LEVEL, 1);
    auto replaced = session.lights->replace(connection);
    if (replaced) replaced->stop();
    start_serial_lights(lights, PixelFrame(LIGHTS_EFFECT_LEVEL, 1, brightness), analyzer->value->subscribe(),
                        std::move(connection), std::move(replaced));
  }
  // Success is answered with an empty InstanceSubscriptions, and the lights keep running after the
  // call returns.
  co_return InstanceSubscriptions();
}

}  // namespace

// Connecting and disconnecting are coroutine tasks because they wait on work done on other
// threads; subscribing is a plain method because it only spawns the feed.
void register_lights_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/ConnectLightsToAudioAnalyzer",
             unary_task_on<ConnectLightsToAudioAnalyzerRequest>(server, connect_lights));
  router.add("/proto.grpc.RemoteController/DisconnectLights",
             unary_task_on<DisconnectLightsRequest>(server, disconnect_lights));
  router.add("/proto.grpc.RemoteController/SubscribeToLights",
             unary_method_on<SubscribeToLightsRequest>(server, subscribe_to_lights));
}

}  // namespace vorlo
