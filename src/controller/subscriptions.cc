// SubscribeToAudioAnalyzer and UnsubscribeFromAudioAnalyzer: a viewer receives
// an analyzer's results, until a controller ends that.

#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "common/event.h"
#include "common/log.h"
#include "proto/render.h"
#include "graph/nodes/analyzer_node.h"
#include "src/controller/controller_service.h"
#include "src/controller/node_maps.h"
#include "src/controller/subscription_task.h"
#include "src/identity.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

// The analyzer and the viewer a request names, found as SubscribeToAudioAnalyzer
// looks them up, with the locks the call holds until it answers.
struct Target {
  // Members are destroyed in reverse order, so the locks release innermost first: the viewer's
  // lock, then the viewer map's, the analyzer's, the analyzer map's, and last the session map lock
  // inside `found`. Each entry pointer is declared before the lock on its mutex, so that mutex
  // outlives the lock on it.
  FoundSession found;
  std::shared_lock<std::shared_mutex> analyzers_lock;
  std::shared_ptr<Locked<std::shared_ptr<AudioAnalyzerNode>>> analyzer;
  std::shared_lock<std::shared_mutex> analyzer_lock;
  std::shared_lock<std::shared_mutex> viewers_lock;
  std::shared_ptr<Locked<Viewer>> viewer;
  std::shared_lock<std::shared_mutex> viewer_lock;
  // Rendered, for the log lines.
  std::string caller;
  std::string token;
};

// `what` names the call in its log line: "subscribe to analyzer".
Result<Target, RpcStatus> find_target(const VorloServer& server, const Metadata& metadata,
                                      const SubscribeToAudioAnalyzerRequest& request, std::string_view what) {
  // The caller's identity is checked before the request's fields, so a request with bad metadata
  // fails on the metadata even if its fields are also missing.
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, caller] = identity.value();
  if (!request.has_instance_id()) return err(invalid_argument("missing instance id"));
  if (!request.has_audio_analyzer_descriptor()) return err(invalid_argument("missing audio analyzer descriptor"));
  const auto& viewer_id = request.instance_id();
  const auto& descriptor = request.audio_analyzer_descriptor();
  log_out("[" + render(caller) + "] " + std::string(what) + ": " + render(token) + " " + render(viewer_id));

  auto found = server.find_session(token);
  if (!found) return err(std::move(found).error());
  // Caller and token are rendered once here so the subscription task's log lines can reuse the
  // strings.
  Target target{.found = std::move(found).value(), .caller = render(caller), .token = render(token)};
  const Session& session = *target.found.session;
  // Each map is locked before its entry is looked up, and the entry is locked before the next map,
  // so an entry cannot leave its map between the lookup and its lock. On an early return the
  // partly filled target is destroyed, which releases the locks taken so far.
  target.analyzers_lock = std::shared_lock(session.analyzers->mutex);
  target.analyzer = find_entry(*session.analyzers, descriptor);
  if (!target.analyzer) return err(not_found("no audio analyzer " + render(descriptor) + " found"));
  target.analyzer_lock = std::shared_lock(target.analyzer->mutex);
  target.viewers_lock = std::shared_lock(session.viewers->mutex);
  target.viewer = find_entry(*session.viewers, viewer_id);
  if (!target.viewer) return err(not_found("no viewer instance " + render(viewer_id) + " found"));
  target.viewer_lock = std::shared_lock(target.viewer->mutex);
  return target;
}

Result<InstanceSubscriptions, RpcStatus> subscribe(const VorloServer& server, const Metadata& metadata,
                                                   const SubscribeToAudioAnalyzerRequest& request) {
  // The returned target keeps every lock until subscribe returns, so the analyzer and viewer stay
  // in their maps while the subscription is added.
  auto target = find_target(server, metadata, request, "subscribe to analyzer");
  if (!target) return err(std::move(target).error());
  const Viewer& viewer = target->viewer->value;
  auto subscription = viewer.subscriptions->add(request.audio_analyzer_descriptor());
  // The reference is taken before the pointer moves into the task. The object it names does not
  // move: only ownership passes to the task.
  auto& stop = subscription->stop;
  SubscriptionTask task{
      .results = target->analyzer->value->subscribe(),
      .viewer = viewer.updates,
      .subscription = std::move(subscription),
      .caller = target->caller,
      .viewer_id = render(request.instance_id()),
      .token = target->token,
  };
  // The task starts later on the viewer's strand. Emitting `stop` cancels it through the bound
  // slot. The locks in `target` are released when this function returns.
  boost::asio::co_spawn(viewer.strand, run_subscription_task(std::move(task)),
                        boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::detached));
  return InstanceSubscriptions();
}

// The viewer's subscriptions to the analyzer, ended: marked under the call's
// locks, then stopped on the viewer's strand where their tasks run, so none of
// them puts a result into the inbox after the answer.
boost::asio::awaitable<Result<Empty, RpcStatus>> unsubscribe(const VorloServer& server, const Metadata& metadata,
                                                             const SubscribeToAudioAnalyzerRequest& request) {
  // These are declared outside the block so they outlive the locks, which end with the block,
  // before the co_await below.
  std::vector<std::shared_ptr<ViewerSubscriptions::Subscription>> ended;
  std::optional<ViewerStrand> strand;
  {
    auto target = find_target(server, metadata, request, "unsubscribe from analyzer");
    if (!target) co_return err(std::move(target).error());
    const Viewer& viewer = target->viewer->value;
    // An empty result means the viewer had no subscription to this descriptor, which is answered
    // with NOT_FOUND.
    ended = viewer.subscriptions->end_all(request.audio_analyzer_descriptor());
    if (ended.empty()) {
      co_return err(not_found("no subscription of viewer instance " + render(request.instance_id()) +
                              " to audio analyzer " + render(request.audio_analyzer_descriptor()) + " found"));
    }
    // The strand is copied out because the viewer may only be touched while its lock is held.
    strand = viewer.strand;
  }
  Event stopped;
  // The lambda takes copies of the list and the event. Running on the viewer's strand, the stops
  // are serialized with the tasks that run there.
  boost::asio::post(*strand, [ended, stopped]() mutable {
    for (const auto& subscription : ended) subscription->stop.emit(boost::asio::cancellation_type::all);
    stopped.set();
  });
  // The call answers only after every stop has been emitted on the strand.
  co_await stopped.wait();
  co_return Empty();
}

}  // namespace

// Subscribe is registered as a plain unary method. Unsubscribe is registered as a task because it
// co_awaits the strand.
void register_subscription_calls(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteController/SubscribeToAudioAnalyzer",
             unary_method_on<SubscribeToAudioAnalyzerRequest>(server, subscribe));
  router.add("/proto.grpc.RemoteController/UnsubscribeFromAudioAnalyzer",
             unary_task_on<SubscribeToAudioAnalyzerRequest>(server, unsubscribe));
}

}  // namespace vorlo
