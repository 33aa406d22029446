#pragma once
// The subscriptions that feed one viewer, kept so that a controller can end
// them. Shared by the viewer's record and the subscription tasks.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>

#include "remote.pb.h"

namespace vorlo {

class ViewerSubscriptions {
 public:
  struct Subscription {
    explicit Subscription(proto::grpc::AudioAnalyzerDescriptor analyzer) : analyzer(std::move(analyzer)) {}

    const proto::grpc::AudioAnalyzerDescriptor analyzer;
    // Set by whoever ends the subscription; the task stops at its next step.
    std::atomic<bool> ended = false;
    // Cancels the task's wait for room in the inbox. Emitted on the viewer's strand only.
    boost::asio::cancellation_signal stop;
  };

  std::shared_ptr<Subscription> add(const proto::grpc::AudioAnalyzerDescriptor& analyzer);

  // Takes out every running subscription to `analyzer` and marks it ended.
  std::vector<std::shared_ptr<Subscription>> end_all(const proto::grpc::AudioAnalyzerDescriptor& analyzer);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscription>> running_;
};

}  // namespace vorlo
