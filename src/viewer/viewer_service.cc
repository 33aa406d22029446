// The calls of RemoteViewer: Connect, Disconnect and UpdateSubscription.

#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.h"
#include "proto/render.h"
#include "src/identity.h"
#include "common/runtime.h"
#include "net/rpc/methods.h"
#include "src/services.h"
#include "src/viewer/viewer_task.h"

namespace vorlo {
namespace {

using namespace proto::grpc;

// Settles who the viewer is, creating the session and the instance id it
// does not bring. Caller holds the session map's exclusive lock.
Result<std::pair<SessionToken, InstanceId>, RpcStatus> settle_identity(const VorloServer& server,
                                                                       const Metadata& metadata) {
  SessionToken token;
  if (auto given = extract_session_token(metadata)) {
    token = std::move(given).value();
  } else {
    auto created = server.new_session_locked();
    if (!created) return err(std::move(created).error());
    token = std::move(created).value();
  }
  InstanceId id;
  if (auto given = extract_instance_id(metadata)) {
    id = std::move(given).value();
  } else {
    auto issued = server.new_viewer_instance_locked(token);
    if (!issued) return err(std::move(issued).error());
    id = std::move(issued).value();
  }
  return std::pair{std::move(token), std::move(id)};
}

void connect(const VorloServer& server, std::shared_ptr<Call> call) {
  // Held from the start, not only from the session lookup on: an issued
  // instance id is not reserved until the viewer is stored, so two Connects
  // in between would share one id and take each other's stream.
  std::unique_lock sessions_lock(server.sessions()->mutex);
  auto identity = settle_identity(server, call->metadata());
  if (!identity) {
    call->finish(std::move(identity).error());
    return;
  }
  auto [token, id] = std::move(identity).value();
  log_out("[viewer] connect: " + render(token) + " " + render(id));
  // Asked before the call goes into the stream; only a new viewer needs it.
  std::optional<ViewerStrand> connection_strand = call->strand();
  auto stream = open_response_stream<ViewerUpdate>(std::move(call));

  auto session = server.get_or_create_session_locked(token.token());
  {
    std::shared_lock viewers_lock(session->viewers->mutex);
    auto found = session->viewers->entries.find(id);
    if (found != session->viewers->entries.end()) {
      log_out("instance " + render(id) + " in session " + render(token) + " reconnected");
      std::shared_lock viewer_lock(found->second->mutex);
      std::unique_lock sender_lock(found->second->value.stream_sender->mutex);
      // The old stream ends once its buffered item is read; the running
      // viewer task carries on with this one.
      found->second->value.stream_sender->value = std::move(stream);
      log_out("exiting");
      return;
    }
  }
  log_out("instance " + render(id) + " in session " + render(token) + " connected");
  InstanceInfo record;
  *record.mutable_session_token() = token;
  *record.mutable_instance_id() = id;
  record.set_status(DISCONNECTED);
  // The viewer's tasks share the strand of the connection it came on, when it
  // has one: their sends then reach the socket without a hand-off.
  const ViewerStrand strand = connection_strand ? *connection_strand : boost::asio::make_strand(runtime());
  auto [inbox_sender, inbox_receiver] = ViewerInbox::create(1);
  Viewer viewer{
      .strand = strand,
      .stream_sender = std::make_shared<Locked<ViewerStreamSender>>(std::move(stream)),
      .updates = std::move(inbox_sender),
      .config = server.config(),
      .instance = std::make_shared<Locked<InstanceInfo>>(std::move(record)),
      .subscriptions = std::make_shared<ViewerSubscriptions>(),
  };
  ViewerTask task{
      .token = token,
      .id = id,
      .stream_sender = viewer.stream_sender,
      .updates = std::move(inbox_receiver),
      .shutdown = server.shutdown(),
      .config = server.config(),
      .instance = viewer.instance,
      .viewers = session->viewers,
  };
  {
    std::unique_lock viewers_lock(session->viewers->mutex);
    session->viewers->entries.insert_or_assign(id, std::make_shared<Locked<Viewer>>(std::move(viewer)));
  }
  boost::asio::co_spawn(strand, run_viewer_task(std::move(task)), boost::asio::detached);
}

Result<Empty, RpcStatus> disconnect(const VorloServer& server, const Metadata& metadata,
                                    const ViewerDisconnectRequest&) {
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, id] = identity.value();
  {
    std::shared_lock sessions_lock(server.sessions()->mutex);
    auto session = server.sessions()->sessions.find(token);
    if (session == server.sessions()->sessions.end()) {
      return err(not_found("session " + render(token) + " does not exist"));
    }
    auto& viewers = *session->second->viewers;
    std::unique_lock viewers_lock(viewers.mutex);
    if (viewers.entries.erase(id) == 0) {
      return err(not_found("viewer instance " + render(id) + " does not exist"));
    }
  }
  log_out("[viewer] disconnect: " + render(token) + " " + render(id));
  return Empty();
}

}  // namespace

void register_viewer_service(Router& router, const VorloServer& server) {
  router.add("/proto.grpc.RemoteViewer/Connect",
             streaming_method<ViewerConnectRequest>([server](std::shared_ptr<Call> call, ViewerConnectRequest) {
               connect(server, std::move(call));
             }));
  router.add("/proto.grpc.RemoteViewer/Disconnect", unary_method_on<ViewerDisconnectRequest>(server, disconnect));
  router.add("/proto.grpc.RemoteViewer/UpdateSubscription",
             unary_method<UpdateSubscriptionRequest>([](const Metadata& metadata, UpdateSubscriptionRequest) {
               return announce_identity(metadata, "update subscription: ");
             }));
}

}  // namespace vorlo
