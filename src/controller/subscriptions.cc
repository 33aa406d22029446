// SubscribeToAudioAnalyzer: a viewer receives an analyzer's results.

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/broadcast.h"
#include "common/log.h"
#include "common/log_repeats.h"
#include "proto/render.h"
#include "graph/nodes/analyzer_node.h"
#include "src/controller/controller_service.h"
#include "src/controller/node_maps.h"
#include "src/identity.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

// Forwards every result into the viewer's inbox, numbering the delivered ones.
boost::asio::awaitable<void> run_subscription_task(broadcast::Receiver<AnalysisItem> results,
                                                   ViewerInbox::Sender viewer, std::string caller,
                                                   std::string viewer_id, std::string token) {
  std::uint64_t counter = 0;
  for (;;) {
    auto received = co_await results.recv();
    if (auto* lagged = std::get_if<broadcast::Lagged>(&received)) {
      log_err("[" + caller + "] failed to receive update in session " + token + ": channel lagged by " +
              std::to_string(lagged->missed));
      continue;
    }
    if (std::holds_alternative<broadcast::Closed>(received)) {
      // Only happens once the analyzer is gone; waiting again would spin.
      log_err("[" + caller + "] failed to receive update in session " + token + ": channel closed");
      co_return;
    }
    const auto& item = std::get<AnalysisItem>(received);
    if (!item.ok()) continue;
    ViewerUpdate update;
    auto* result = update.mutable_analysis_result();
    *result = item.value();
    result->set_index(counter);
    if (co_await viewer.send(std::move(update))) {
      ++counter;
    } else {
      log_err_collapsed("[" + caller + "] failed to send update to viewer " + viewer_id + " in session " +
                        token + ": channel closed");
    }
  }
}

Result<InstanceSubscriptions, RpcStatus> subscribe(const VorloServer& server, const Metadata& metadata,
                                                   const SubscribeToAudioAnalyzerRequest& request) {
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  if (!request.has_instance_id()) return err(invalid_argument("missing instance id"));
  if (!request.has_audio_analyzer_descriptor()) return err(invalid_argument("missing audio analyzer descriptor"));
  const auto& viewer_id = request.instance_id();
  const auto& descriptor = request.audio_analyzer_descriptor();
  log_out("[" + render(caller) + "] subscribe to analyzer: " + render(token) + " " + render(viewer_id));

  auto found = server.find_session(token);
  if (!found) return err(std::move(found).error());
  const auto& session = *found->session;
  std::shared_lock analyzers_lock(session.analyzers->mutex);
  auto analyzer = find_entry(*session.analyzers, descriptor);
  if (!analyzer) return err(not_found("no audio analyzer " + render(descriptor) + " found"));
  std::shared_lock analyzer_lock(analyzer->mutex);
  std::shared_lock viewers_lock(session.viewers->mutex);
  auto viewer = find_entry(*session.viewers, viewer_id);
  if (!viewer) return err(not_found("no viewer instance " + render(viewer_id) + " found"));
  std::shared_lock viewer_lock(viewer->mutex);

  boost::asio::co_spawn(viewer->value.strand,
                        run_subscription_task(analyzer->value->subscribe(), viewer->value.updates,
                                              render(caller), render(viewer_id), render(token)),
                        boost::asio::detached);
  return InstanceSubscriptions();
}

}  // namespace

void register_subscription_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/SubscribeToAudioAnalyzer",
             unary_method_on<SubscribeToAudioAnalyzerRequest>(server, subscribe));
}

}  // namespace vorlo
