// The input, output and analyzer nodes on the test PulseAudio server: a tone
// played into the default sink is captured, played back into the second sink
// and analysed live.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "graph/nodes/analyzer_node.h"
#include "graph/nodes/input_node.h"
#include "graph/nodes/output_node.h"
#include "common/runtime.h"
#include "tests/recorder/pulse_tools.h"

namespace vorlo {
namespace {

using namespace std::chrono_literals;
using testing_audio::TonePlayer;
using testing_audio::wait_until;

// Scans every entry under /proc/self/task for a thread whose comm name equals label exactly.
bool thread_labelled(const std::string& label) {
  DIR* tasks = opendir("/proc/self/task");
  bool found = false;
  while (dirent* task = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    found |= name == label;
  }
  closedir(tasks);
  return found;
}

// Returns the largest absolute sample over all channels of the block.
float block_peak(const SampleMatrix& block) {
  float peak = 0.0f;
  for (float s : block.data) peak = std::max(peak, std::fabs(s));
  return peak;
}

// Reports the peak of its window, and keeps the stream position of the last
// window the node handed over.
class PeakAnalyzer : public Analyzer {
 public:
  // This is a shared pointer so the test keeps a handle after the analyzer moves into the node. It
  // is atomic because the analysis thread writes it while the test reads.
  std::shared_ptr<std::atomic<std::uint64_t>> position = std::make_shared<std::atomic<std::uint64_t>>(0);

  Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze_samples(
      SampleMatrix samples) override {
    proto::audio::analysis::AudioAnalysisResult result;
    result.set_window_size(static_cast<std::uint32_t>(window_size()));
    result.mutable_spectral()->set_peak(block_peak(samples));
    return result;
  }
  // Records the position the node reports for this window, then analyses an oldest-first copy of
  // the window.
  Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze_window(
      const RingWindow& window, std::uint64_t stream_position) override {
    *position = stream_position;
    return analyze_samples(window.unrolled());
  }
  std::size_t window_size() const override { return 1024; }
  proto::grpc::AudioAnalyzerDescriptor descriptor() const override {
    proto::grpc::AudioAnalyzerDescriptor descriptor;
    descriptor.set_name("PeakAnalyzer");
    return descriptor;
  }
};

std::shared_ptr<AudioInputNode> started_input() {
  auto node = AudioInputNode::create({});
  EXPECT_TRUE(node.ok()) << node.error();
  (*node)->start();
  return *node;
}

TEST(InputNode, BroadcastsCapturedBlocksOfTheToneAndReportsWhenNobodyListens) {
  auto created = AudioInputNode::create({});
  ASSERT_TRUE(created.ok()) << created.error();
  auto node = *created;
  EXPECT_EQ(node->thread_name(), "vorlo input [INPUT,alsa,ALSA,default] recorder");
  EXPECT_EQ(node->input_stream_params().sample_rate, 44100u);

  testing::internal::CaptureStdout();
  node->start();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "started\n");
  EXPECT_TRUE(wait_until([] { return thread_labelled("vorlo input"); }));

  {
    auto first = node->connect();
    ASSERT_TRUE(wait_until([&] { return first.try_recv().has_value(); }));  // capture flows
    testing::internal::CaptureStderr();
  }
  // The 300 ms give the capture loop time to try a send with no receiver and log that failure.
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "failed to send input samples of [INPUT,alsa,ALSA,default]: channel closed\n"),
            std::string::npos);

  auto receiver = node->connect();
  TonePlayer tone(0.5, testing_audio::kCaptureSink);
  std::vector<InputBlock> heard;
  ASSERT_TRUE(wait_until([&] {
    while (auto received = receiver.try_recv()) {
      auto* item = std::get_if<InputBlock>(&*received);
      // Collection starts at the first block louder than 0.4, so silence before the tone is
      // skipped; later blocks are kept whatever their level.
      if (item && item->block.ok() && (!heard.empty() || block_peak(item->block.value()) > 0.4f)) {
        heard.push_back(std::move(*item));
      }
    }
    return heard.size() >= 20;
  }));
  float peak = 0.0f;
  for (const InputBlock& item : heard) {
    EXPECT_EQ(item.sample_rate, 44100u);
    EXPECT_EQ(item.channels, 2u);
    EXPECT_EQ(item.block.value().channels, 2u);
    EXPECT_GT(item.block.value().frames, 0u);
    peak = std::max(peak, block_peak(item.block.value()));
  }
  EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST(OutputNode, PlaysTheInputIntoThePlaybackSink) {
  auto input = started_input();
  auto created = AudioOutputNode::create(*input, {});
  ASSERT_TRUE(created.ok()) << created.error();
  auto node = *created;
  const auto descriptor = node->descriptor();
  EXPECT_EQ(descriptor.device(), "default");
  EXPECT_EQ(descriptor.input().device(), "default");
  EXPECT_EQ(node->thread_name(), "vorlo audio output (None -> [OUTPUT,alsa,ALSA,default])");

  testing::internal::CaptureStdout();
  node->start();
  // The ring size is printed once, when the node starts.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "the ring buffer size is: 880\n");
  EXPECT_TRUE(wait_until([] { return thread_labelled("vorlo output"); }));

  TonePlayer tone(0.5, testing_audio::kCaptureSink);
  // This allows up to 20 s for the whole path to become audible, using short 0.2 s reads, before a
  // longer read measures the level.
  EXPECT_TRUE(wait_until(
      [] { return testing_audio::monitor_peak(testing_audio::kPlaybackSink, 0.2) > 0.4f; }, 20));
  EXPECT_NEAR(testing_audio::monitor_peak(testing_audio::kPlaybackSink, 0.5), 0.5f, 0.03f);
}

// Results received on the runtime during `span`, counted by a coroutine.
int results_within(broadcast::Receiver<AnalysisItem>& receiver, std::chrono::milliseconds span) {
  // Counts only received AnalysisItem values; lag reports add nothing. Time is checked only
  // between receives, so the loop can outlast span while waiting for one more item.
  auto counting = [&]() -> boost::asio::awaitable<int> {
    const auto end = std::chrono::steady_clock::now() + span;
    int results = 0;
    while (std::chrono::steady_clock::now() < end) {
      auto received = co_await receiver.recv();
      results += std::holds_alternative<AnalysisItem>(received);
    }
    co_return results;
  };
  // The coroutine runs on the shared runtime executor, and the test thread blocks on its future.
  return boost::asio::co_spawn(runtime_executor(), counting(), boost::asio::use_future).get();
}

// Drains everything queued and returns the peak of the newest successful result, or fallback if
// none came. Callers pick the fallback so that an empty drain does not end their wait.
float latest_peak(broadcast::Receiver<AnalysisItem>& receiver, float fallback) {
  float peak = fallback;
  while (auto received = receiver.try_recv()) {
    if (auto* item = std::get_if<AnalysisItem>(&*received); item && item->ok()) {
      peak = item->value().spectral().peak();
    }
  }
  return peak;
}

TEST(AnalyzerNode, AnalysesAboutSixtyTimesASecondAndFollowsTheTone) {
  auto input = started_input();
  auto analyzer = std::make_unique<PeakAnalyzer>();
  const auto position = analyzer->position;
  auto created = AudioAnalyzerNode::create(*input, std::move(analyzer));
  ASSERT_TRUE(created.ok());
  auto node = *created;
  EXPECT_EQ(node->descriptor().name(), "PeakAnalyzer");
  EXPECT_EQ(node->descriptor().input().device(), "default");
  EXPECT_EQ(node->thread_name(), "vorlo audio analyzer (None -> [ANALYZER,PeakAnalyzer])");

  testing::internal::CaptureStderr();
  node->start();
  // Before anyone subscribes, results have nowhere to go, and each send failure is logged.
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "failed to send analysis result of (None -> [ANALYZER,PeakAnalyzer]): "
                "channel closed\n"),
            std::string::npos);
  EXPECT_TRUE(thread_labelled("vorlo analyzer"));

  auto receiver = node->subscribe();
  // Read before counting, so the difference covers about the 2 s counted: roughly 88200 frames at
  // 44100 Hz.
  const std::uint64_t position_before = *position;
  // Two seconds are counted and halved; the range 30 to 70 accepts a rate of about 60 per second.
  const int per_second = results_within(receiver, 2000ms) / 2;
  EXPECT_GE(per_second, 30);
  EXPECT_LE(per_second, 70);
  // Each window comes with the count of captured frames it ends at.
  EXPECT_NEAR(static_cast<double>(*position - position_before), 2 * 44100.0, 0.25 * 44100.0);

  // Falling behind: a lag report, then only the few results the channel holds.
  auto slow = node->subscribe();
  // Left idle for 200 ms, about 12 results arrive at 60 per second, more than the channel holds.
  // So the first read is a lag report.
  std::this_thread::sleep_for(200ms);
  auto first = slow.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<broadcast::Lagged>(*first));
  int queued = 0;
  while (slow.try_recv()) ++queued;
  EXPECT_GE(queued, 3);
  EXPECT_LE(queued, 4);  // one more may land while draining

  {
    TonePlayer tone(0.5, testing_audio::kCaptureSink);
    // With a fallback of 0, the wait ends only once a new result exceeds 0.4.
    ASSERT_TRUE(wait_until([&] { return latest_peak(receiver, 0.0f) > 0.4f; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(latest_peak(receiver, 0.0f), 0.5f, 0.02f);
  }
  // The tone stops when the TonePlayer leaves scope. With a fallback of 1.0, only a fresh,
  // near-silent result ends this wait.
  EXPECT_TRUE(wait_until([&] { return latest_peak(receiver, 1.0f) < 0.01f; }));
}

}  // namespace
}  // namespace vorlo
