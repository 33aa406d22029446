// AddAudioInputStream and AddAudioOutputStream: the input and output nodes of
// a session's audio graph.

#include <mutex>

#include "common/log.h"
#include "proto/render.h"
#include "graph/nodes/input_node.h"
#include "graph/nodes/output_node.h"
#include "src/controller/controller_service.h"
#include "src/controller/node_maps.h"
#include "src/identity.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

Result<AudioInputStream, RpcStatus> add_input_stream(const VorloServer& server, const Metadata& metadata,
                                                     const AddAudioInputStreamRequest&) {
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  log_out("new input stream: " + render(token) + " " + render(caller));
  const AudioInputConfig config{};

  auto found = server.find_session(token);
  if (!found) return err(std::move(found).error());
  auto& inputs = *found->session->input_streams;
  std::unique_lock inputs_lock(inputs.mutex);

  auto node = AudioInputNode::create(config);
  if (!node) return err(internal_error("failed to create input stream"));
  auto descriptor = start_and_insert(inputs, std::move(node).value(), "input stream already exists");
  if (!descriptor) return err(std::move(descriptor).error());

  AudioInputStream answer;
  *answer.mutable_descriptor_field() = std::move(descriptor).value();
  return answer;
}

Result<AudioOutputStream, RpcStatus> add_output_stream(const VorloServer& server, const Metadata& metadata,
                                                       const AddAudioOutputStreamRequest& request) {
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  log_out("new output stream: " + render(token) + " " + render(caller));
  const AudioOutputConfig config{};

  auto found = server.find_session(token);
  if (!found) return err(std::move(found).error());
  if (!request.has_input_descriptor()) return err(invalid_argument("missing input stream descriptor"));
  const auto& session = *found->session;

  std::shared_lock inputs_lock(session.input_streams->mutex);
  auto input = find_entry(*session.input_streams, request.input_descriptor());
  if (!input) return err(not_found("no input " + render(request.input_descriptor()) + " found"));
  std::shared_lock input_lock(input->mutex);

  auto node = AudioOutputNode::create(*input->value, config);
  if (!node) return err(internal_error("failed to create output stream"));
  std::unique_lock outputs_lock(session.output_streams->mutex);
  auto descriptor = start_and_insert(*session.output_streams, std::move(node).value(), "output stream already exists");
  if (!descriptor) return err(std::move(descriptor).error());

  AudioOutputStream answer;
  *answer.mutable_descriptor_field() = std::move(descriptor).value();
  return answer;
}

}  // namespace

void register_audio_stream_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/AddAudioInputStream",
             unary_method_on<AddAudioInputStreamRequest>(server, add_input_stream));
  router.add("/proto.grpc.RemoteController/AddAudioOutputStream",
             unary_method_on<AddAudioOutputStreamRequest>(server, add_output_stream));
}

}  // namespace vorlo
