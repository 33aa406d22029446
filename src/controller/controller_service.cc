#include "src/controller/controller_service.h"

#include "src/services.h"

namespace vorlo {

void register_controller_service(Router& router, const VorloServer& server) {
  register_connection_calls(router, server);
}

}  // namespace vorlo
