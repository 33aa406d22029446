/*
 * Declares one registration function per group of calls, each called by
 * register_controller_service; each adds its group's routes to the router and can bind the server
 * into handlers that look up sessions.
 */
#pragma once
// The calls of RemoteController, grouped by what they work on.

#include "net/rpc/methods.h"
#include "net/rpc/router.h"
#include "src/server_state.h"

namespace vorlo {

void register_connection_calls(Router& router, const VorloServer& server);
void register_audio_stream_calls(Router& router, const VorloServer& server);
void register_analyzer_calls(Router& router, const VorloServer& server);
void register_subscription_calls(Router& router, const VorloServer& server);
void register_lights_calls(Router& router, const VorloServer& server);
void register_device_calls(Router& router, const VorloServer& server);
void register_removal_calls(Router& router, const VorloServer& server);

}  // namespace vorlo
