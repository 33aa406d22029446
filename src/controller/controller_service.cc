/*
 * Registers every RemoteController call on the router by passing the router and the server to each
 * group's registration function in turn.
 */
#include "src/controller/controller_service.h"

#include "src/services.h"

namespace vorlo {

void register_controller_service(Router& router, const VorloServer& server) {
  register_connection_calls(router, server);
  register_audio_stream_calls(router, server);
  register_analyzer_calls(router, server);
  register_subscription_calls(router, server);
  register_lights_calls(router, server);
  register_device_calls(router, server);
  register_removal_calls(router, server);
}

}  // namespace vorlo
