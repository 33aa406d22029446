#pragma once
// One viewer instance of a session and the channels that feed its stream.

#include <memory>
#include <string>
#include <variant>

#include "common/async_channel.h"
#include "remote.pb.h"
#include "src/config.h"
#include "src/locked.h"
#include "net/rpc/methods.h"

namespace vorlo {

// What a subscription puts into a viewer's inbox: an update, or an error text
// that ends the viewer's stream with INTERNAL.
using ViewerInboxItem = std::variant<proto::grpc::ViewerUpdate, std::string>;
using ViewerInbox = AsyncChannel<ViewerInboxItem>;
using ViewerStreamSender = StreamSender<proto::grpc::ViewerUpdate>;

struct Viewer {
  // The client's current stream; replaced when the viewer reconnects.
  std::shared_ptr<Locked<ViewerStreamSender>> stream_sender;
  ViewerInbox::Sender updates;
  Config config;
  std::shared_ptr<Locked<proto::grpc::InstanceInfo>> instance;

  proto::grpc::InstanceInfo info() const;
};

}  // namespace vorlo
