// Controller calls that do not touch the audio graph: Connect, Disconnect
// and GetSessions.

#include <mutex>

#include "src/identity.h"
#include "src/controller/controller_service.h"

namespace vorlo {

using namespace proto::grpc;

void register_connection_calls(Router& router, const VorloServer& server) {
  // A controller is stateless: its stream ends at once with OK.
  router.add("/proto.grpc.RemoteController/Connect",
             streaming_method<ControllerConnectRequest>([](std::shared_ptr<Call> call, ControllerConnectRequest) {
               open_response_stream<ControllerUpdate>(std::move(call));
             }));

  router.add("/proto.grpc.RemoteController/Disconnect",
             unary_method<ControllerDisconnectRequest>([](const Metadata& metadata, ControllerDisconnectRequest) {
               return announce_identity(metadata, "[controller] disconnect: ");
             }));

  router.add("/proto.grpc.RemoteController/GetSessions",
             unary_method<GetSessionsRequest>(
                 [server](const Metadata&, GetSessionsRequest) -> Result<Sessions, RpcStatus> {
                   Sessions answer;
                   std::shared_lock lock(server.sessions()->mutex);
                   for (const auto& [token, session] : server.sessions()->sessions) {
                     *answer.add_sessions() = session->info();
                   }
                   return answer;
                 }));
}

}  // namespace vorlo
