// A sound server that goes away mid-stream: capture reports it once, the
// input node ends with the reason, and what was built on it stops too instead
// of working on the last samples for ever.

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "graph/nodes/analyzer_node.h"
#include "graph/nodes/input_node.h"
#include "tests/recorder/pulse_tools.h"
#include "tests/recorder/receiver_tools.h"

namespace vorlo {
namespace {

using namespace std::chrono_literals;
using testing_audio::drained_to_close;

const std::string kScripts = VORLO_SCRIPTS_DIR;
const std::string kServerDir = VORLO_FAILING_SERVER_DIR;

void stop_server() { std::system((kScripts + "/stop-audio.sh " + kServerDir).c_str()); }

// Stops the server however the test ends.
struct ServerGuard {
  ~ServerGuard() { stop_server(); }
};

// Counts the analysis results in a window of 16 frames.
class CountingAnalyzer : public Analyzer {
 public:
  Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze_samples(
      SampleMatrix) override {
    return proto::audio::analysis::AudioAnalysisResult();
  }
  std::size_t window_size() const override { return 16; }
  proto::grpc::AudioAnalyzerDescriptor descriptor() const override {
    proto::grpc::AudioAnalyzerDescriptor descriptor;
    descriptor.set_name("CountingAnalyzer");
    return descriptor;
  }
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(DeviceFailure, LosingTheSoundServerEndsTheInputAndWhatWasBuiltOnIt) {
  ServerGuard guard;
  ASSERT_EQ(std::system((kScripts + "/start-audio.sh " + kServerDir + " >/dev/null").c_str()), 0);
  setenv("XDG_RUNTIME_DIR", kServerDir.c_str(), 1);

  auto input = AudioInputNode::create({});
  ASSERT_TRUE(input.ok()) << input.error();
  (*input)->start();
  auto analyzer = AudioAnalyzerNode::create(**input, std::make_unique<CountingAnalyzer>());
  ASSERT_TRUE(analyzer.ok());
  (*analyzer)->start();
  auto blocks = (*input)->connect();
  auto results = (*analyzer)->subscribe();
  ASSERT_TRUE(testing_audio::wait_until([&] { return blocks.try_recv().has_value(); }));
  ASSERT_TRUE(testing_audio::wait_until([&] { return results.try_recv().has_value(); }));
  EXPECT_FALSE((*input)->failure());

  testing::internal::CaptureStderr();
  stop_server();
  EXPECT_TRUE(testing_audio::wait_until([&] { return drained_to_close(blocks); }, 5));
  EXPECT_TRUE(testing_audio::wait_until([&] { return drained_to_close(results); }, 5));
  std::this_thread::sleep_for(300ms);  // room for any further report
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(reported, "an error occurred on stream: "), 1u) << reported;

  const auto failure = (*input)->failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("an error occurred on stream: ")) << *failure;
  EXPECT_EQ((*analyzer)->failure(), kInputStopped);
  // Whoever connects now is told at once that nothing more comes.
  auto late = (*analyzer)->subscribe();
  EXPECT_TRUE(drained_to_close(late));
}

}  // namespace
}  // namespace vorlo
