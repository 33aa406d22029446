#pragma once
// One viewer instance of a session and the channels that feed its stream.

#include <memory>
#include <string>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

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

// Everything that runs for one viewer (its viewer task and the subscriptions
// that feed it) runs on the viewer's strand, one step at a time.
using ViewerStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

struct Viewer {
  ViewerStrand strand;
  // The client's current stream; replaced when the viewer reconnects.
  std::shared_ptr<Locked<ViewerStreamSender>> stream_sender;
  ViewerInbox::Sender updates;
  Config config;
  std::shared_ptr<Locked<proto::grpc::InstanceInfo>> instance;

  proto::grpc::InstanceInfo info() const;
};

}  // namespace vorlo
