#pragma once
// The task of one subscription: forwards an analyzer's results into a viewer's
// inbox, numbering those it delivers, until the subscription is ended or the
// analyzer's channel closes.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/broadcast.h"
#include "graph/nodes/analyzer_node.h"
#include "src/viewer/viewer.h"

namespace vorlo {

struct SubscriptionTask {
  broadcast::Receiver<AnalysisItem> results;
  ViewerInbox::Sender viewer;
  std::shared_ptr<ViewerSubscriptions::Subscription> subscription;
  // Rendered for the log lines: the calling controller, the viewer, the session.
  std::string caller;
  std::string viewer_id;
  std::string token;
};

// Runs on the viewer's strand, spawned with the subscription's stop signal as
// its cancellation slot.
boost::asio::awaitable<void> run_subscription_task(SubscriptionTask task);

}  // namespace vorlo
