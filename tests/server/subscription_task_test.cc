// A subscription between a real result channel and a viewer inbox nobody reads
// for a while: it numbers what it delivers, and its lag lines account for
// every result it skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/runtime.h"
#include "remote.pb.h"
#include "src/controller/subscription_task.h"
#include "tests/server/lag_lines.h"
#include "tests/support/captured_output.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

vorlo::AnalysisItem result(float peak) {
  proto::audio::analysis::AudioAnalysisResult message;
  message.set_window_size(2048);
  message.mutable_spectral()->set_peak(peak);
  vorlo::AnalysisItem item(message);
  item.encoded = message.SerializeAsString();
  return item;
}

TEST(SubscriptionTask, DeliveredAndSkippedAddUpToEveryResult) {
  vorlo::testing::CapturedOutput output;
  auto [results, first_receiver] = vorlo::broadcast::channel<vorlo::AnalysisItem>(3);
  auto [inbox, viewer] = vorlo::ViewerInbox::create(1);
  vorlo::ViewerSubscriptions registry;
  proto::grpc::AudioAnalyzerDescriptor analyzer;
  analyzer.set_name("SpectralAnalyzer");
  auto subscription = registry.add(analyzer);
  auto strand = asio::make_strand(vorlo::runtime());
  auto ended = asio::co_spawn(strand,
                              vorlo::run_subscription_task({.results = results.subscribe(),
                                                            .viewer = inbox,
                                                            .subscription = subscription,
                                                            .caller = "\"c\"",
                                                            .viewer_id = "\"v\"",
                                                            .token = "\"abcd\""}),
                              asio::bind_cancellation_slot(subscription->stop.slot(), asio::use_future));

  // Sixty results sent faster than anyone reads, in bursts.
  constexpr int kSent = 60;
  std::vector<proto::grpc::ViewerUpdate> delivered;
  auto take_one = [&] {
    if (auto item = viewer.try_receive()) {
      proto::grpc::ViewerUpdate update;
      ASSERT_TRUE(update.ParseFromString(std::get<vorlo::EncodedUpdate>(*item).bytes));
      delivered.push_back(update);
    }
  };
  for (int sent = 0; sent < kSent; ++sent) {
    ASSERT_TRUE(results.send(result(static_cast<float>(sent))).ok());
    if (sent % 10 == 9) {
      std::this_thread::sleep_for(5ms);
      take_one();
    }
  }
  // Then the viewer catches up with whatever the subscription still has.
  for (auto quiet_since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - quiet_since < 200ms;) {
    const auto before = delivered.size();
    take_one();
    if (delivered.size() != before) quiet_since = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1ms);
  }

  // Ending it on its strand, as UnsubscribeFromAudioAnalyzer does.
  ASSERT_EQ(registry.end_all(analyzer).size(), 1u);
  asio::post(strand, [subscription] { subscription->stop.emit(asio::cancellation_type::all); });
  results.send(result(-1.0f)).ok();  // wakes the task if it waits for a result
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);

  const std::string err = output.err();
  ASSERT_FALSE(delivered.empty());
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].analysis_result().index(), i);
    EXPECT_EQ(delivered[i].analysis_result().window_size(), 2048u);
  }
  EXPECT_GT(skipped_in(err), 0u) << err;
  EXPECT_EQ(delivered.size() + skipped_in(err), static_cast<std::size_t>(kSent)) << err;
  // The first lag as it always was; the rest summed up, at most one a second.
  EXPECT_EQ(err.rfind("[\"c\"] failed to receive update in session \"abcd\": channel lagged by ", 0), 0u) << err;
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 2);
}

}  // namespace
