/*
 * Builds one shared, read-only router holding the controller service's methods, then the viewer
 * service's.
 */
#include "src/services.h"

namespace vorlo {

std::shared_ptr<const Router> build_router(const VorloServer& server) {
  auto router = std::make_shared<Router>();
  register_controller_service(*router, server);
  register_viewer_service(*router, server);
  return router;
}

}  // namespace vorlo
