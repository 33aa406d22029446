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
#include "net/rpc/response_stream.h"
#include "src/viewer/viewer_subscriptions.h"

namespace vorlo {

// An update already encoded for the wire: an analysis result numbered by its
// subscription (see result_update.h), so the result is encoded once for all.
struct EncodedUpdate {
  std::string bytes;
};

// What feeds a viewer's inbox: an update, in either form, or an error text
// that ends the viewer's stream with INTERNAL.
using ViewerInboxItem = std::variant<proto::grpc::ViewerUpdate, EncodedUpdate, std::string>;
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
  std::shared_ptr<ViewerSubscriptions> subscriptions;

  proto::grpc::InstanceInfo info() const;
};

}  // namespace vorlo
