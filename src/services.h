#pragma once
// The two services on one router: every method of RemoteController, then of
// RemoteViewer, bound to a copy of the server state.

#include <memory>

#include "net/rpc/router.h"
#include "src/server_state.h"

namespace vorlo {

std::shared_ptr<const Router> build_router(const VorloServer& server);

void register_controller_service(Router& router, const VorloServer& server);
void register_viewer_service(Router& router, const VorloServer& server);

}  // namespace vorlo
