#pragma once
// The background task of one viewer: assignment, heartbeats every 5 seconds,
// forwarding of its inbox, status tracking, and removal after a timeout.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/watch.h"
#include "src/session.h"
#include "src/viewer/viewer.h"

namespace vorlo {

struct ViewerTask {
  proto::grpc::SessionToken token;
  proto::grpc::InstanceId id;
  std::shared_ptr<Locked<ViewerStreamSender>> stream_sender;
  ViewerInbox::Receiver updates;
  Watch<bool>::Receiver shutdown;
  Config config;
  std::shared_ptr<Locked<proto::grpc::InstanceInfo>> instance;
  std::shared_ptr<LockedMap<proto::grpc::InstanceId, Viewer>> viewers;
};

boost::asio::awaitable<void> run_viewer_task(ViewerTask task);

}  // namespace vorlo
