#pragma once
// The calls of RemoteController, grouped by what they work on.

#include "src/rpc/methods.h"
#include "src/rpc/router.h"
#include "src/server_state.h"

namespace vorlo {

void register_connection_calls(Router& router, const VorloServer& server);

}  // namespace vorlo
