// AddAudioAnalyzer: an analysis algorithm on one input stream of a session.

#include <mutex>

#include "analysis/bpm.h"
#include "analysis/spectral.h"
#include "common/log.h"
#include "proto/render.h"
#include "graph/nodes/analyzer_node.h"
#include "graph/nodes/input_node.h"
#include "src/controller/controller_service.h"
#include "src/controller/input_lookup.h"
#include "src/identity.h"

namespace vorlo {
namespace {

using namespace proto::grpc;
namespace analysis = proto::audio::analysis;

// The algorithm the request names, with its default options, at the rate of
// the input it analyses (mel bands and tempi are in Hz, not in samples).
Result<std::unique_ptr<Analyzer>, RpcStatus> build_algorithm(const analysis::AudioAnalyzer& request,
                                                             AudioStreamInfo input) {
  // Only spectral and BPM analyzers are built; an unset analyzer falls through to the
  // missing-analyzer error after the switch.
  switch (request.analyzer_case()) {
    case analysis::AudioAnalyzer::kSpectral: {
      SpectralAnalyzerOptions options;
      // The options come from defaults and the input's format, not from the request; spectral
      // output is fixed at 60 per second.
      options.fps = 60;
      options.sample_rate = input.sample_rate;
      options.channels = input.channels;
      return std::unique_ptr<Analyzer>(std::make_unique<SpectralAnalyzer>(options));
    }
    case analysis::AudioAnalyzer::kBpm: {
      BpmDetectionAnalyzerConfig config;
      config.sample_rate = input.sample_rate;
      config.channels = input.channels;
      return std::unique_ptr<Analyzer>(std::make_unique<BpmDetectionAnalyzer>(config));
    }
    case analysis::AudioAnalyzer::ANALYZER_NOT_SET:
      break;
  }
  return err(invalid_argument("missing analyzer"));
}

Result<AudioAnalyzer, RpcStatus> add_analyzer(const VorloServer& server, const Metadata& metadata,
                                              const AddAudioAnalyzerRequest& request) {
  // Identity comes from call metadata, so a bad identity fails before the request body is checked.
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  log_out("new analyzer: " + render(token) + " " + render(caller));
  if (!request.has_analyzer()) return err(invalid_argument("missing audio analyzer"));
  if (!request.has_input_descriptor()) return err(invalid_argument("missing input stream descriptor"));

  auto found = server.find_session(token);
  if (!found) return err(std::move(found).error());
  const auto& session = *found->session;
  // Locks are taken in order: input map, then the input entry, then the analyzers map. The first
  // two are shared, so other readers are not blocked.
  std::shared_lock inputs_lock(session.input_streams->mutex);
  auto found_input = find_running_input(session, request.input_descriptor());
  if (!found_input) return err(std::move(found_input).error());
  const auto& input = found_input.value();
  std::shared_lock input_lock(input->mutex);

  auto algorithm = build_algorithm(request.analyzer(), input->value->input_stream_params());
  if (!algorithm) return err(std::move(algorithm).error());
  // The node is built while input_lock is held, so the input cannot be removed under it; any
  // failure becomes a generic internal error.
  auto node = AudioAnalyzerNode::create(*input->value, std::move(algorithm).value());
  if (!node) return err(internal_error("failed to create analyzer"));
  std::unique_lock analyzers_lock(session.analyzers->mutex);
  // This runs under the exclusive analyzers lock before insertion, so the duplicate check in
  // start_and_insert sees the map as it is left here.
  erase_if_ended(*session.analyzers, (*node)->descriptor());
  auto descriptor = start_and_insert(*session.analyzers, std::move(node).value(), "audio analyzer already exists");
  if (!descriptor) return err(std::move(descriptor).error());

  AudioAnalyzer answer;
  *answer.mutable_descriptor_field() = std::move(descriptor).value();
  return answer;
}

}  // namespace

// Registers the handler under its full gRPC method path; it receives the server, the metadata and
// the parsed request.
void register_analyzer_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/AddAudioAnalyzer",
             unary_method_on<AddAudioAnalyzerRequest>(server, add_analyzer));
}

}  // namespace vorlo
