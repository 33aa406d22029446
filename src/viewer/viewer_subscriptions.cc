/*
 * Keeps a viewer's running subscriptions under one mutex: add() registers one, and end_all() takes
 * out and marks ended those for one analyzer.
 */
#include "src/viewer/viewer_subscriptions.h"

#include "proto/keys.h"

namespace vorlo {

std::shared_ptr<ViewerSubscriptions::Subscription> ViewerSubscriptions::add(
    const proto::grpc::AudioAnalyzerDescriptor& analyzer) {
  auto subscription = std::make_shared<Subscription>(analyzer);
  std::lock_guard lock(mutex_);
  // Subscriptions that ended on their own (their analyzer went away) go here.
  std::erase_if(running_, [](const auto& running) { return running->ended.load(); });
  running_.push_back(subscription);
  return subscription;
}

std::vector<std::shared_ptr<ViewerSubscriptions::Subscription>> ViewerSubscriptions::end_all(
    const proto::grpc::AudioAnalyzerDescriptor& analyzer) {
  std::vector<std::shared_ptr<Subscription>> ended;
  std::lock_guard lock(mutex_);
  std::erase_if(running_, [&](const auto& running) {
    // Entries already ended elsewhere are dropped too, without being returned.
    if (running->ended) return true;
    if (!(running->analyzer == analyzer)) return false;
    running->ended = true;
    ended.push_back(running);
    return true;
  });
  // Returned so the caller can stop each task; empty when none matched.
  return ended;
}

}  // namespace vorlo
