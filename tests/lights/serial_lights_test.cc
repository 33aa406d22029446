// A serial lights connection against the emulated microcontroller on a
// pseudo-terminal, fed results through a real analyzer result channel.

#include "graph/lights/serial_lights.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "tests/hardware/firmware_emulator.h"

namespace vorlo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FirmwareEmulator;
using testing::FirmwareScript;

constexpr auto kPortTimeout = 100ms;

proto::grpc::Lights lights_on(const std::string& port) {
  proto::grpc::Lights lights;
  lights.set_serial_port(port);
  auto* strip = lights.add_strips();
  strip->set_pin(5);
  strip->set_num_lights(60);
  return lights;
}

// A spectral result whose level colour has red `red`: the low third at
// (red + 0.5) / 255 and a peak of 0.8, which scales by exactly 255.
AnalysisItem result_with_red(int red) {
  proto::audio::analysis::AudioAnalysisResult result;
  auto* spectral = result.mutable_spectral();
  for (int band = 0; band < 24; ++band) spectral->add_bands(band < 8 ? (red + 0.5f) / 255.0f : 0.0f);
  spectral->set_peak(0.8f);
  return result;
}

// How many descriptors of this process are open on `path`.
int open_descriptors_on(const std::string& path) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

struct SerialLights {
  explicit SerialLights(FirmwareScript script = {}) : firmware(std::move(script)) {
    auto [results_sender, results] = broadcast::channel<AnalysisItem>(3);
    sender.emplace(std::move(results_sender));
    connection = std::make_shared<LightsConnection>("serial:" + firmware.port_path(),
                                                    proto::grpc::AudioAnalyzerDescriptor(),
                                                    proto::grpc::LIGHTS_EFFECT_LEVEL, 1);
    start_serial_lights(lights_on(firmware.port_path()), PixelFrame(proto::grpc::LIGHTS_EFFECT_LEVEL, 1, 1.0f),
                        std::move(results), connection, nullptr, kPortTimeout);
  }

  // Waits until the five black start colours have been written.
  bool configured() {
    const auto deadline = Clock::now() + 5s;
    while (firmware.colors().size() < 5) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  FirmwareEmulator firmware;
  std::optional<broadcast::Sender<AnalysisItem>> sender;
  std::shared_ptr<LightsConnection> connection;
};

TEST(SerialLights, ASlowMicrocontrollerShowsTheNewestColourNotAQueue) {
  // The firmware takes 20 ms per colour; results come every 16 ms.
  SerialLights lights(FirmwareScript{.color_time = 20ms});
  ASSERT_TRUE(lights.configured());
  std::vector<Clock::time_point> sent_at;
  for (int red = 1; red <= 120; ++red) {
    sent_at.push_back(Clock::now());
    ASSERT_TRUE(lights.sender->send(result_with_red(red)));
    std::this_thread::sleep_for(16ms);
  }
  std::this_thread::sleep_for(100ms);

  const auto colors = lights.firmware.colors();
  std::vector<int> shown;
  for (std::size_t i = 5; i < colors.size(); ++i) {
    const int red = colors[i].red;
    shown.push_back(red);
    // Results sent before this colour reached the strip that are newer than it.
    const auto newer = std::count_if(sent_at.begin() + red, sent_at.end(),
                                     [&](Clock::time_point at) { return at < colors[i].at; });
    EXPECT_LE(newer, 2) << "colour " << red << " reached the strip " << newer << " results late";
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  // Slower than the results, so some colours were passed over for newer ones.
  EXPECT_LT(shown.size(), 110u);
  EXPECT_GE(shown.back(), 118);
  EXPECT_EQ(lights.connection->info().state(), proto::grpc::LIGHTS_RUNNING);
  EXPECT_EQ(lights.connection->info().frames_sent(), colors.size());
}

TEST(SerialLights, StoppingEndsTheLedThreadAndReleasesThePort) {
  SerialLights lights;
  ASSERT_TRUE(lights.configured());
  const std::string& port = lights.firmware.port_path();
  ASSERT_EQ(open_descriptors_on(port), 2);  // the emulator's own and the lights'
  lights.connection->stop();
  ASSERT_TRUE(lights.connection->wait_finished(1s));
  EXPECT_EQ(open_descriptors_on(port), 1);
  EXPECT_EQ(lights.connection->info().state(), proto::grpc::LIGHTS_STOPPED);
}

TEST(SerialLights, EndByThemselvesWhenTheAnalyzerGoes) {
  // Even while still draining the line after the handshake.
  SerialLights lights(FirmwareScript{.chatter = std::vector<std::uint8_t>(40, 0x07), .chatter_gap = 50ms});
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(lights.sender->send(result_with_red(9)));
  lights.sender.reset();
  ASSERT_TRUE(lights.connection->wait_finished(2s));
  EXPECT_EQ(open_descriptors_on(lights.firmware.port_path()), 1);
  EXPECT_EQ(lights.connection->info().state(), proto::grpc::LIGHTS_STOPPED);
}

}  // namespace
}  // namespace vorlo
