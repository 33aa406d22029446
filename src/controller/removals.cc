// RemoveAudioInputStream, RemoveAudioOutputStream and RemoveAudioAnalyzer:
// taking nodes out of a session's graph. What was built on a removed node goes
// first; every removed node stops, so its threads end, its device is released
// and the channels it fed close, which ends its subscribers and lights.

#include <mutex>

#include "common/log.h"
#include "graph/nodes/analyzer_node.h"
#include "graph/nodes/input_node.h"
#include "graph/nodes/output_node.h"
#include "proto/render.h"
#include "src/controller/controller_service.h"
#include "src/controller/input_removal.h"
#include "src/controller/node_maps.h"
#include "src/identity.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

// The identity checks and the line naming the call, then the session.
Result<FoundSession, RpcStatus> removal_session(const VorloServer& server, const Metadata& metadata,
                                                const std::string& call, bool has_descriptor,
                                                const std::string& missing) {
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  log_out(call + ": " + render(token) + " " + render(caller));
  if (!has_descriptor) return err(invalid_argument(missing));
  return server.find_session(token);
}

Result<Empty, RpcStatus> remove_input_stream(const VorloServer& server, const Metadata& metadata,
                                             const RemoveAudioInputStreamRequest& request) {
  auto found = removal_session(server, metadata, "remove input stream", request.has_input_descriptor(),
                               "missing input stream descriptor");
  if (!found) return err(std::move(found).error());
  const Session& session = *found->session;
  std::unique_lock inputs_lock(session.input_streams->mutex);
  if (!remove_input_with_dependents(session, request.input_descriptor())) {
    return err(not_found("no input " + render(request.input_descriptor()) + " found"));
  }
  return Empty();
}

// A node that nothing else is built on: stop it and take it out of its map.
template <typename Nodes, typename Descriptor>
Result<Empty, RpcStatus> remove_leaf(Nodes& nodes, const Descriptor& descriptor, const std::string& kind) {
  std::unique_lock lock(nodes.mutex);
  if (!stop_and_erase(nodes, descriptor)) return err(not_found("no " + kind + " " + render(descriptor) + " found"));
  return Empty();
}

Result<Empty, RpcStatus> remove_output_stream(const VorloServer& server, const Metadata& metadata,
                                              const RemoveAudioOutputStreamRequest& request) {
  auto found = removal_session(server, metadata, "remove output stream", request.has_output_descriptor(),
                               "missing output stream descriptor");
  if (!found) return err(std::move(found).error());
  return remove_leaf(*found->session->output_streams, request.output_descriptor(), "output");
}

Result<Empty, RpcStatus> remove_analyzer(const VorloServer& server, const Metadata& metadata,
                                         const RemoveAudioAnalyzerRequest& request) {
  auto found = removal_session(server, metadata, "remove analyzer", request.has_audio_analyzer_descriptor(),
                               "missing audio analyzer descriptor");
  if (!found) return err(std::move(found).error());
  return remove_leaf(*found->session->analyzers, request.audio_analyzer_descriptor(), "analyzer");
}

}  // namespace

void register_removal_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/RemoveAudioInputStream",
             unary_method_on<RemoveAudioInputStreamRequest>(server, remove_input_stream));
  router.add("/proto.grpc.RemoteController/RemoveAudioOutputStream",
             unary_method_on<RemoveAudioOutputStreamRequest>(server, remove_output_stream));
  router.add("/proto.grpc.RemoteController/RemoveAudioAnalyzer",
             unary_method_on<RemoveAudioAnalyzerRequest>(server, remove_analyzer));
}

}  // namespace vorlo
