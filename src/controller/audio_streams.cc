// AddAudioInputStream and AddAudioOutputStream: the input and output nodes of
// a session's audio graph. Devices open off the runtime with no lock held, so
// a hung sound server costs the caller a deadline and nobody else anything;
// the maps are checked again once the device is open.

#include <mutex>

#include "common/log.h"
#include "graph/nodes/analyzer_node.h"
#include "graph/nodes/input_node.h"
#include "graph/nodes/output_node.h"
#include "proto/render.h"
#include "recorder/device_resolution.h"
#include "src/controller/controller_service.h"
#include "src/controller/device_work.h"
#include "src/controller/input_lookup.h"
#include "src/controller/input_removal.h"
#include "src/controller/node_maps.h"
#include "src/identity.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

// An empty device field leaves input_device unset rather than set to an empty name.
AudioInputConfig input_config(const AddAudioInputStreamRequest& request) {
  AudioInputConfig config;
  if (!request.device().empty()) config.input_device = request.device();
  return config;
}

// Only a named device that was not found maps to NOT_FOUND. A missing default device or any other
// error becomes an internal error, and its text is not returned.
RpcStatus input_creation_failure(const AudioInputConfig& config, const std::string& error) {
  if (config.input_device && is_input_not_found(error)) {
    return not_found("no audio device " + quoted_debug(*config.input_device) + " found");
  }
  return internal_error("failed to create input stream");
}

boost::asio::awaitable<Result<AudioInputStream, RpcStatus>> add_input_stream(
    const VorloServer& server, const Metadata& metadata, const AddAudioInputStreamRequest& request) {
  auto identity = extract_session_instance(metadata);
  if (!identity) co_return err(std::move(identity).error());
  const SessionToken token = identity->first;
  const InstanceId caller = identity->second;
  log_out("new input stream: " + render(token) + " " + render(caller));
  const AudioInputConfig config = input_config(request);
  // The session is checked before a device is opened, so an unknown token fails fast; it is looked
  // up again afterwards because it may end meanwhile.
  if (auto found = server.find_session(token); !found) co_return err(std::move(found).error());

  // config is captured by value, so the work touches nothing in the session while it runs.
  auto open_device = [config] { return AudioInputNode::create(config); };
  auto created = co_await device_work(std::move(open_device));
  // An empty created means device_work gave up waiting; otherwise it holds the node creation
  // result.
  if (!created) co_return err(device_did_not_answer());
  if (!*created) co_return err(input_creation_failure(config, created->error()));

  auto found = server.find_session(token);
  if (!found) co_return err(std::move(found).error());
  const Session& session = *found->session;
  // This exclusive lock spans the replacement check and the insert, so no other caller can change
  // the input map between them.
  std::unique_lock inputs_lock(session.input_streams->mutex);
  auto node = std::move(**created);
  // An input whose capture failed gives way, with what was built on it.
  if (auto existing = find_entry(*session.input_streams, node->descriptor()); existing && existing->value->failure()) {
    remove_input_with_dependents(session, node->descriptor());
  }
  auto descriptor = start_and_insert(*session.input_streams, std::move(node), "input stream already exists");
  if (!descriptor) co_return err(std::move(descriptor).error());

  AudioInputStream answer;
  *answer.mutable_descriptor_field() = std::move(descriptor).value();
  co_return answer;
}

boost::asio::awaitable<Result<AudioOutputStream, RpcStatus>> add_output_stream(
    const VorloServer& server, const Metadata& metadata, const AddAudioOutputStreamRequest& request) {
  auto identity = extract_session_instance(metadata);
  if (!identity) co_return err(std::move(identity).error());
  const SessionToken token = identity->first;
  const InstanceId caller = identity->second;
  log_out("new output stream: " + render(token) + " " + render(caller));
  const AudioOutputConfig config{};

  // Only a shared pointer leaves this block, so no session lock is held across the co_await below.
  std::shared_ptr<AudioInputNode> input;
  {
    auto found = server.find_session(token);
    if (!found) co_return err(std::move(found).error());
    // The session is checked before the request field, so an unknown session is reported ahead of
    // a missing descriptor.
    if (!request.has_input_descriptor()) co_return err(invalid_argument("missing input stream descriptor"));
    std::shared_lock inputs_lock(found->session->input_streams->mutex);
    auto entry = find_running_input(*found->session, request.input_descriptor());
    if (!entry) co_return err(std::move(entry).error());
    input = (*entry)->value;
  }

  // The lambda holds its own reference to the input node, keeping it alive while the device opens
  // even if the session drops it.
  auto open_device = [input, config] { return AudioOutputNode::create(*input, config); };
  auto created = co_await device_work(std::move(open_device));
  if (!created) co_return err(device_did_not_answer());
  if (!*created) co_return err(internal_error("failed to create output stream"));

  auto found = server.find_session(token);
  if (!found) co_return err(std::move(found).error());
  const Session& session = *found->session;
  std::shared_lock inputs_lock(session.input_streams->mutex);
  // The input may have been removed (or replaced) while the device opened.
  auto entry = find_entry(*session.input_streams, request.input_descriptor());
  // Comparing node pointers rather than descriptors also rejects an input that was removed and
  // re-added under the same descriptor.
  if (!entry || entry->value != input) {
    co_return err(not_found("no input " + render(request.input_descriptor()) + " found"));
  }
  // The lock order matches add_analyzer: input map, then the input entry, then the target map.
  std::shared_lock input_lock(entry->mutex);
  std::unique_lock outputs_lock(session.output_streams->mutex);
  auto node = std::move(**created);
  // This runs under the exclusive outputs lock before insertion, so the already-exists check sees
  // the map as it is left here.
  erase_if_ended(*session.output_streams, node->descriptor());
  auto descriptor = start_and_insert(*session.output_streams, std::move(node), "output stream already exists");
  if (!descriptor) co_return err(std::move(descriptor).error());

  AudioOutputStream answer;
  *answer.mutable_descriptor_field() = std::move(descriptor).value();
  co_return answer;
}

}  // namespace

// Both handlers are coroutines registered with unary_task_on, because they await device work.
void register_audio_stream_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/AddAudioInputStream",
             unary_task_on<AddAudioInputStreamRequest>(server, add_input_stream));
  router.add("/proto.grpc.RemoteController/AddAudioOutputStream",
             unary_task_on<AddAudioOutputStreamRequest>(server, add_output_stream));
}

}  // namespace vorlo
