// A sound server that goes away mid-stream: capture reports it and the
// process, the node and its consumers carry on.

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "graph/nodes/input_node.h"
#include "tests/recorder/pulse_tools.h"

namespace vorlo {
namespace {

using namespace std::chrono_literals;

const std::string kScripts = VORLO_SCRIPTS_DIR;
const std::string kServerDir = VORLO_FAILING_SERVER_DIR;

void stop_server() { std::system((kScripts + "/stop-audio.sh " + kServerDir).c_str()); }

// Stops the server however the test ends.
struct ServerGuard {
  ~ServerGuard() { stop_server(); }
};

TEST(DeviceFailure, LosingTheSoundServerIsReportedAndNothingElseStops) {
  ServerGuard guard;
  ASSERT_EQ(std::system((kScripts + "/start-audio.sh " + kServerDir + " >/dev/null").c_str()), 0);
  setenv("XDG_RUNTIME_DIR", kServerDir.c_str(), 1);

  auto node = AudioInputNode::create({});
  ASSERT_TRUE(node.ok()) << node.error();
  (*node)->start();
  auto receiver = (*node)->connect();
  ASSERT_TRUE(testing_audio::wait_until([&] { return receiver.try_recv().has_value(); }));

  testing::internal::CaptureStderr();
  stop_server();
  std::this_thread::sleep_for(3s);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("an error occurred on stream: "), std::string::npos) << reported;

  // The node is still there and its channel still open.
  EXPECT_EQ((*node)->descriptor().device(), "default");
  while (auto received = receiver.try_recv()) {
    EXPECT_FALSE(std::holds_alternative<broadcast::Closed>(*received));
  }
}

}  // namespace
}  // namespace vorlo
