// AddAudioInputStream and AddAudioOutputStream: the input and output nodes of
// a session's audio graph.

#include <mutex>

#include "common/log.h"
#include "proto/render.h"
#include "src/analyzer/input_node.h"
#include "src/analyzer/output_node.h"
#include "src/controller/controller_service.h"
#include "src/identity.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

Result<AudioInputStream, RpcStatus> add_input_stream(const VorloServer& server, const Metadata& metadata) {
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
  const auto descriptor = node.value()->descriptor();
  if (inputs.entries.contains(descriptor)) return err(already_exists("input stream already exists"));
  node.value()->start();
  inputs.entries.emplace(descriptor, std::make_shared<Locked<std::shared_ptr<AudioInputNode>>>(node.value()));

  AudioInputStream answer;
  *answer.mutable_descriptor_field() = descriptor;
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
  auto input = session.input_streams->entries.find(request.input_descriptor());
  if (input == session.input_streams->entries.end()) {
    return err(not_found("no input " + render(request.input_descriptor()) + " found"));
  }
  std::shared_lock input_lock(input->second->mutex);

  auto node = AudioOutputNode::create(*input->second->value, config);
  if (!node) return err(internal_error("failed to create output stream"));
  const auto descriptor = node.value()->descriptor();
  std::unique_lock outputs_lock(session.output_streams->mutex);
  if (session.output_streams->entries.contains(descriptor)) {
    return err(already_exists("output stream already exists"));
  }
  node.value()->start();
  session.output_streams->entries.emplace(
      descriptor, std::make_shared<Locked<std::shared_ptr<AudioOutputNode>>>(node.value()));

  AudioOutputStream answer;
  *answer.mutable_descriptor_field() = descriptor;
  return answer;
}

}  // namespace

void register_audio_stream_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/AddAudioInputStream",
             unary_method<AddAudioInputStreamRequest>([server](const Metadata& metadata, AddAudioInputStreamRequest) {
               return add_input_stream(server, metadata);
             }));
  router.add("/proto.grpc.RemoteController/AddAudioOutputStream",
             unary_method<AddAudioOutputStreamRequest>(
                 [server](const Metadata& metadata, AddAudioOutputStreamRequest request) {
                   return add_output_stream(server, metadata, request);
                 }));
}

}  // namespace vorlo
