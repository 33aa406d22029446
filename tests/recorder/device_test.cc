// Capture and playback objects on the test PulseAudio server, whose null sink
// is ALSA's default device.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "recorder/alsa.h"
#include "recorder/device_audio_input.h"
#include "recorder/device_audio_output.h"
#include "recorder/device_listing.h"
#include "recorder/device_resolution.h"
#include "graph/nodes/input_node.h"
#include "tests/recorder/pulse_tools.h"

namespace vorlo {
namespace {

using namespace std::chrono_literals;
using testing_audio::TonePlayer;

// Default capture and playback both open "default" at 44100 Hz, stereo, and report the "alsa"
// backend on the "ALSA" host.
TEST(DeviceAudio, DefaultDevicesOpenWithFloatStereoAndDescribeThemselves) {
  auto input = DeviceAudioInput::create({});
  ASSERT_TRUE(input.ok()) << input.error();
  const auto in = (*input)->descriptor();
  EXPECT_EQ(in.backend(), "alsa");
  EXPECT_EQ(in.device(), "default");
  EXPECT_EQ(in.host(), "ALSA");
  EXPECT_EQ((*input)->input_stream_params().sample_rate, 44100u);
  EXPECT_EQ((*input)->input_stream_params().channels, 2u);

  // The capture sample format is read from the device's default config, since the node's stream
  // params carry only rate and channels.
  auto config = alsa::default_config(alsa::Device{"default"}, alsa::Direction::Capture);
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->format, SampleFormat::F32);

  auto output = DeviceAudioOutput::create({});
  ASSERT_TRUE(output.ok()) << output.error();
  const auto out = (*output)->descriptor();
  EXPECT_EQ(out.backend(), "alsa");
  EXPECT_EQ(out.device(), "default");
  EXPECT_EQ(out.host(), "ALSA");
  EXPECT_FALSE(out.has_input());
  EXPECT_EQ((*output)->output_stream_params().channels, 2u);
  // The output object also carries input stream parameters, here at the capture rate.
  EXPECT_EQ((*output)->input_stream_params().sample_rate, 44100u);
}

// Both objects check both names. A bad input name therefore fails the output object, and a bad
// output name fails the input object. "DEFAULT" differs from "default" only in case and is still
// not found.
TEST(DeviceAudio, NamedDevicesMatchByteForByte) {
  struct Case {
    std::optional<std::string> input, output;
    std::string input_object_error, output_object_error;  // empty: created
  };
  const Case cases[] = {
      {"default", "default", "", ""},
      {"DEFAULT", std::nullopt, "unable to find selected input device: \"DEFAULT\"",
       "unable to find selected input device: \"DEFAULT\""},
      {std::nullopt, "no such", "unable to find selected output device: \"no such\"",
       "unable to find selected output device: \"no such\""},
  };
  for (const Case& c : cases) {
    auto input = DeviceAudioInput::create({c.input, c.output});
    EXPECT_EQ(input.ok() ? "" : input.error(), c.input_object_error);
    auto output = DeviceAudioOutput::create({c.input, c.output, 5.0f});
    EXPECT_EQ(output.ok() ? "" : output.error(), c.output_object_error);
  }
}

// Largest absolute sample captured from the default device in the given
// format while a tone of amplitude 0.5 plays, measured once the tone is heard.
float captured_peak(SampleFormat format, float heard) {
  auto config = alsa::default_config(alsa::Device{"default"}, alsa::Direction::Capture);
  EXPECT_TRUE(config.ok());
  // Only the sample format is overridden; the rate and channel count stay at the device defaults.
  config->format = format;
  std::mutex mutex;
  float peak = 0.0f;
  auto stream = alsa::Stream::build_input(
      alsa::Device{"default"}, *config,
      [&](std::vector<float> samples) {
        // The callback runs on the stream's thread, so the mutex guards peak, which the test
        // thread also reads.
        std::lock_guard lock(mutex);
        for (float s : samples) peak = std::max(peak, std::fabs(s));
      },
      [](const std::string& text) { ADD_FAILURE() << text; });
  EXPECT_TRUE(stream.ok()) << stream.error();
  EXPECT_TRUE((*stream)->play().ok());
  TonePlayer tone(0.5, testing_audio::kCaptureSink);
  auto peak_now = [&] {
    std::lock_guard lock(mutex);
    return peak;
  };
  // The test waits for the tone to reach the heard level, then resets the peak. The 300 ms that
  // follow then measure only the settled tone, not the silence or ramp before it.
  testing_audio::wait_until([&] { return peak_now() >= heard; });
  { std::lock_guard lock(mutex); peak = 0.0f; }
  std::this_thread::sleep_for(300ms);
  return peak_now();
}

TEST(DeviceAudio, FloatCaptureHearsTheToneAtItsLevel) {
  // Float capture keeps the tone's 0.5 amplitude, within 0.02.
  EXPECT_NEAR(captured_peak(SampleFormat::F32, 0.25f), 0.5f, 0.02f);
}

TEST(DeviceAudio, SixteenBitCaptureDeliversIntegerValues) {
  // Since samples are converted by value, I16 capture of amplitude 0.5 peaks near 0.5*32768 =
  // 16384. The heard threshold of 8000 is on that integer scale too.
  const float peak = captured_peak(SampleFormat::I16, 8000.0f);
  EXPECT_NEAR(peak, 16384.0f, 400.0f);
  EXPECT_EQ(peak, std::round(peak));
}

TEST(DeviceAudio, PlaybackStreamIsHeardOnTheSink) {
  // The phase carries over between callbacks, so the sine continues without a jump; it is atomic
  // because the callback runs on the stream's thread.
  std::atomic<double> phase = 0.0;
  auto stream = alsa::Stream::build_output(
      alsa::Device{"default"}, 2, 44100,
      [&](std::span<float> buffer) {
        double p = phase;
        // The buffer is interleaved stereo: each step of 2 writes one frame, with the same sample
        // on both channels.
        for (std::size_t i = 0; i < buffer.size(); i += 2) {
          buffer[i] = buffer[i + 1] = static_cast<float>(0.3 * std::sin(p));
          // At 440 Hz and 44100 Hz the phase advances about 0.0627 rad per frame.
          p += 2.0 * M_PI * 440.0 / 44100.0;
        }
        phase = p;
      },
      [](const std::string& text) { ADD_FAILURE() << text; });
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_TRUE((*stream)->play().ok());
  // One second is read from the playback sink's monitor, and its peak should match the 0.3
  // amplitude written.
  EXPECT_NEAR(testing_audio::monitor_peak(testing_audio::kPlaybackSink, 1.0), 0.3f, 0.02f);
}

// Counts the entries under /proc/self/fd. The entries for the directory's own descriptor and for
// "." and ".." appear in every count, so they cancel in a before/after comparison.
std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

// Run without a sound server: ALSA's default device then has nothing behind it.
TEST(NoSoundServer, CaptureCannotBeCreatedAndNothingStaysOpen) {
  (void)alsa::device_names(alsa::Direction::Capture);  // let libasound load its configuration
  // The count is taken after the listing call, so descriptors the library keeps from loading its
  // configuration are not mistaken for leaks.
  const std::size_t before = open_descriptors();
  auto input = DeviceAudioInput::create({});
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.error(), "unable to find selected input device: \"default\"");
  auto node = AudioInputNode::create({});
  ASSERT_FALSE(node.ok());
  EXPECT_EQ(node.error(), "unable to find selected input device: \"default\"");
  auto output = DeviceAudioOutput::create({});
  ASSERT_FALSE(output.ok());
  // As in the named cases, the output object reports the input-device message when the default
  // device is missing.
  EXPECT_EQ(output.error(), "unable to find selected input device: \"default\"");
  // A failed create must close every descriptor it opened on the way.
  EXPECT_EQ(open_descriptors(), before);
}

TEST(NoSoundServer, TheDeviceListHoldsOnlyAlsaPcmsAndNoNamedSourceOpens) {
  auto listed = list_capture_devices(std::chrono::seconds(5));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_FALSE(listed->empty());
  for (const CaptureDevice& device : *listed) {
    // Entries here come from the ALSA PCM list: none is a monitor source and none reports a sample
    // rate.
    EXPECT_FALSE(device.is_monitor) << device.name;
    EXPECT_EQ(device.sample_rate, 0u) << device.name;
  }
  auto input = DeviceAudioInput::create({"vsink.monitor", std::nullopt});
  ASSERT_FALSE(input.ok());
  // The error is classified with is_input_not_found rather than matched against a fixed text.
  EXPECT_TRUE(is_input_not_found(input.error())) << input.error();
}

}  // namespace
}  // namespace vorlo
