/*
 * Validates a lights request without touching the network or any device: check_lights refuses a
 * request that gives both targets, checks whichever target is given, then checks the effect and
 * the brightness, and returns the first refusal it finds.
 */
#include "src/controller/lights_request.h"

#include <cmath>

#include "graph/lights/e131_packets.h"
#include "graph/lights/lights_target.h"

namespace vorlo {
namespace {

using proto::grpc::Lights;
using proto::grpc::NetworkLights;

Result<Unit, RpcStatus> check_network(const NetworkLights& network) {
  if (network.pixel_count() == 0 || network.pixel_count() > kMaxLightPixels) {
    return err(invalid_argument("pixel count must be between 1 and " + std::to_string(kMaxLightPixels)));
  }
  if (!NetworkLights::Protocol_IsValid(network.protocol())) return err(invalid_argument("unknown light protocol"));
  // The field can hold values past a port's range, so anything above 65535 is refused here.
  if (network.port() > 65535) return err(invalid_argument("light port must be between 0 and 65535"));
  // Among the checks in this function, only DDP refuses an empty host; other protocols pass with
  // one.
  if (network.protocol() == NetworkLights::DDP && network.host().empty()) {
    return err(invalid_argument("a DDP target needs a host"));
  }
  if (network.protocol() == NetworkLights::E131) {
    // The last universe the pixels span: for example, a first universe of 1 with a pixel count
    // that needs 3 universes gives 1 + 3 - 1 = 3, and both ends must stay within kLastUniverse.
    const std::size_t last = first_universe(network) + E131Packets::universes_for(network.pixel_count()) - 1;
    if (network.universe() > E131Packets::kLastUniverse || last > E131Packets::kLastUniverse) {
      return err(invalid_argument("universes must be between 1 and " + std::to_string(E131Packets::kLastUniverse)));
    }
  }
  return Unit{};
}

Result<Unit, RpcStatus> check_serial(const Lights& lights) {
  if (lights.serial_port().empty()) return err(invalid_argument("missing light serial connection port"));
  if (lights.strips().empty()) return err(invalid_argument("no light strips"));
  // The microcontroller shows one colour on all its LEDs.
  if (lights.effect() != proto::grpc::LIGHTS_EFFECT_LEVEL) {
    return err(invalid_argument("serial lights show one colour: only LIGHTS_EFFECT_LEVEL"));
  }
  return Unit{};
}

}  // namespace

Result<Unit, RpcStatus> check_lights(const proto::grpc::ConnectLightsToAudioAnalyzerRequest& request) {
  if (!request.has_lights()) return err(invalid_argument("missing lights"));
  const Lights& lights = request.lights();
  // With neither target given, the serial checks run and refuse the empty port.
  if (lights.has_network() && !lights.serial_port().empty()) {
    return err(invalid_argument("give either a serial port or a network target"));
  }
  if (auto target = lights.has_network() ? check_network(lights.network()) : check_serial(lights); !target) {
    return target;
  }
  if (!proto::grpc::LightsEffect_IsValid(lights.effect())) return err(invalid_argument("unknown light effect"));
  const float brightness = brightness_of(lights);
  // The range test is negated so that a NaN brightness is refused as well.
  if (!(brightness >= 0.0f && brightness <= 1.0f)) return err(invalid_argument("brightness must be between 0 and 1"));
  return Unit{};
}

float brightness_of(const proto::grpc::Lights& lights) { return lights.has_brightness() ? lights.brightness() : 1.0f; }

}  // namespace vorlo
