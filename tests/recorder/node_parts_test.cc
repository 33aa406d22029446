// The pieces of the audio nodes that need no sound device: sample text, ring,
// window and the tasks that fill them from an input channel.

#include <limits>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "common/log_repeats.h"
#include "graph/nodes/float_text.h"
#include "graph/nodes/sample_ring.h"
#include "graph/nodes/sample_window.h"

namespace vorlo {
namespace {

// Fills the flat data with consecutive values from first. For example, (2 frames, 2 channels,
// 10.0) gives 10, 11, 12, 13, so each sample's origin can be checked.
SampleMatrix counting_block(std::size_t frames, std::size_t channels, float first) {
  SampleMatrix block(frames, channels);
  for (std::size_t i = 0; i < block.data.size(); ++i) block.data[i] = first + static_cast<float>(i);
  return block;
}

// A fresh copy of the window, as the analysis thread takes it.
WindowCopy copy_of(const SampleWindow& window) {
  // copy_to fills an existing copy; starting from a fresh one each time means no state from an
  // older copy is reused.
  WindowCopy copy;
  window.copy_to(copy);
  return copy;
}

// The window's frames, oldest first.
std::vector<float> frames_of(const SampleWindow& window) {
  // unrolled lays the ring out oldest first, wherever its write position currently sits.
  return copy_of(window).ring().unrolled().data;
}

// Every item carries 44100 Hz and 2 channels as metadata beside its block or error.
InputBlock block_item(SampleMatrix block) { return {std::move(block), 44100, 2}; }
InputBlock error_item(std::string text) {
  return {err(AudioError{AudioError::Kind::Unknown, std::move(text)}), 44100, 2};
}

TEST(FloatDebugText, ShortestDigitsWithAFractionOrExponent) {
  // Integral values keep a ".0". 1e-4 stays positional while 1e-5 switches to an exponent. 1e16
  // uses an exponent while 123456 does not. NaN and infinity have fixed spellings.
  const std::pair<float, const char*> cases[] = {
      {0.25f, "0.25"}, {1.0f, "1.0"},         {-3.0f, "-3.0"},  {0.0f, "0.0"},
      {-0.0f, "-0.0"}, {0.1f, "0.1"},         {1e-4f, "0.0001"}, {1e-5f, "1e-5"},
      {-2.5e-7f, "-2.5e-7"}, {1e16f, "1e16"}, {123456.0f, "123456.0"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"}};
  for (auto [value, text] : cases) EXPECT_EQ(float_debug_text(value), text) << text;
}

TEST(LatencyFrames, ComputedInSinglePrecisionAndSaturated) {
  EXPECT_EQ(latency_frames(5.0f, 48000), 240u);
  // 5 ms at 44100 Hz is 220.5 frames, truncated to 220.
  EXPECT_EQ(latency_frames(5.0f, 44100), 220u);
  EXPECT_EQ(latency_frames(0.0f, 48000), 0u);
  // Negative and NaN latencies give zero frames, while a huge one saturates at the size_t maximum
  // instead of wrapping.
  EXPECT_EQ(latency_frames(-1.0f, 48000), 0u);
  EXPECT_EQ(latency_frames(std::numeric_limits<float>::quiet_NaN(), 48000), 0u);
  EXPECT_EQ(latency_frames(1e30f, 48000), std::numeric_limits<std::size_t>::max());
}

// The first dropped sample is named; the others are counted.
TEST(PushBlock, KeepsWhatFitsAndLogsTheDroppedSamples) {
  SampleRing ring(960);
  testing::internal::CaptureStderr();
  // 1024 frames of 2 channels are 2048 samples, and only 960 fit. The first dropped sample, value
  // 960.0, is logged by name. The other 2048-960-1 = 1087 are folded into a repeat count.
  push_block(ring, counting_block(1024, 2, 0.0f));
  // The flush writes out the pending repeat count before the capture is read.
  flush_collapsed_logs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to produce: 960.0\nfailed to produce repeated 1087 times\n");
  float sample;
  // The ring keeps the first 960 samples in arrival order, and nothing beyond them.
  for (int i = 0; i < 960; ++i) {
    ASSERT_TRUE(ring.pop(sample));
    ASSERT_EQ(sample, static_cast<float>(i));
  }
  EXPECT_FALSE(ring.pop(sample));
}

TEST(PushBlock, RingOfCapacityZeroDropsEverything) {
  SampleRing ring(0);
  testing::internal::CaptureStderr();
  // A zero-capacity ring drops all four samples: 0.25 is named first and the remaining three are
  // counted.
  push_block(ring, SampleMatrix(2, 2, {0.25f, 1.0f, 0.5f, 0.0f}));
  flush_collapsed_logs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "failed to produce: 0.25\nfailed to produce repeated 3 times\n");
}

TEST(SampleWindow, StartsSilentAndKeepsTheNewestFramesInArrivalOrder) {
  SampleWindow window(1024, 2);
  // Before anything arrives, the window is 1024 frames × 2 channels = 2048 zeros.
  EXPECT_EQ(frames_of(window), std::vector<float>(2048, 0.0f));

  std::vector<float> expected;
  for (int b = 0; b < 4; ++b) {
    auto block = counting_block(256, 2, 10000.0f * static_cast<float>(b));
    expected.insert(expected.end(), block.data.begin(), block.data.end());
    ASSERT_TRUE(window.extend(block).ok());
  }
  const WindowCopy four = copy_of(window);
  EXPECT_EQ(four.rows.frames, 1024u);
  EXPECT_EQ(four.ring().unrolled().data, expected);
  // stream_position counts the frames received so far: 4 × 256 = 1024 here, and 1024 + 1500 = 2524
  // after the next block.
  EXPECT_EQ(four.stream_position, 1024u);

  auto longer = counting_block(1500, 2, 0.0f);
  ASSERT_TRUE(window.extend(longer).ok());
  // A block longer than the window leaves only its own last 1024 frames, that is, 2048 samples.
  EXPECT_EQ(frames_of(window),
            std::vector<float>(longer.data.end() - 2048, longer.data.end()));
  EXPECT_EQ(copy_of(window).stream_position, 2524u);
}

// Blocks of every size around the window's, wrapping round at every offset:
// the window is always the newest frames of the stream in order, zeros before
// it, whether copied afresh or brought up to date from an older copy.
TEST(SampleWindow, AnySequenceOfBlocksLeavesTheNewestFramesInOrder) {
  SampleWindow window(5, 2);
  // The reference stream starts with the five silent frames the window holds, so the newest ten
  // samples include that silence while the stream is still short.
  std::vector<float> stream(5 * 2, 0.0f);
  float next = 1.0f;
  WindowCopy kept;
  // The sizes fall below, at and above the window's 5 frames, including 0, so writes wrap around
  // at many different offsets.
  for (std::size_t frames : {3, 4, 1, 7, 2, 5, 0, 6, 4, 4, 9, 1}) {
    SCOPED_TRACE(frames);
    const SampleMatrix block = counting_block(frames, 2, next);
    next += static_cast<float>(block.data.size());
    stream.insert(stream.end(), block.data.begin(), block.data.end());
    ASSERT_TRUE(window.extend(block).ok());
    const std::vector<float> newest(stream.end() - 10, stream.end());
    EXPECT_EQ(frames_of(window), newest);
    // The same copy is reused, so this also checks that bringing an older copy up to date gives
    // the same frames as a fresh one.
    window.copy_to(kept);
    EXPECT_EQ(kept.ring().unrolled().data, newest);
    // Halving the sample count gives frames, including the 5 silent ones. After the first block:
    // (10+6)/2 - 5 = 3 frames received.
    EXPECT_EQ(kept.stream_position, stream.size() / 2 - 5);
  }
}

TEST(SampleWindow, BlockWithAnotherChannelCountLeavesItUnchanged) {
  SampleWindow window(4, 2);
  ASSERT_TRUE(window.extend(counting_block(4, 2, 1.0f)).ok());
  const auto before = frames_of(window);
  // A block with a different channel count is rejected, and neither the frames nor the position
  // change.
  auto extended = window.extend(counting_block(3, 1, 100.0f));
  ASSERT_FALSE(extended.ok());
  EXPECT_EQ(extended.error(), "incompatible shapes: a block of 1 channels cannot extend a window of 2 channels");
  EXPECT_EQ(frames_of(window), before);
  EXPECT_EQ(copy_of(window).stream_position, 4u);
}

// Runs a filler over the items already in a closed channel, to its end.
template <typename Filler>
std::pair<std::string, std::string> run_filler(std::vector<InputBlock> items, Filler filler) {
  // A capacity of 16 holds every item, so the filler never sees a lag.
  auto [sender, receiver] = broadcast::channel<InputBlock>(16);
  for (auto& item : items) EXPECT_TRUE(sender.send(std::move(item)).ok());
  { auto closing = std::move(sender); }
  boost::asio::io_context io;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The coroutine's result is not awaited; io.run drives it until it finishes.
  boost::asio::co_spawn(io, filler(std::move(receiver)), boost::asio::detached);
  io.run();  // returns only once the filler has ended
  auto err_text = testing::internal::GetCapturedStderr();
  return {testing::internal::GetCapturedStdout(), err_text};
}

TEST(WindowFiller, LogsErrorsAndBadShapesAppendsBlocksAndEndsOnClose) {
  auto window = std::make_shared<SampleWindow>(2, 2);
  std::vector<InputBlock> items;
  items.push_back(block_item(SampleMatrix(1, 2, {1.0f, 2.0f})));
  items.push_back(error_item("device gone"));
  items.push_back(block_item(SampleMatrix(1, 1, {9.0f})));
  items.push_back(block_item(SampleMatrix(1, 2, {3.0f, 4.0f})));
  auto [out, errors] = run_filler(std::move(items), [&](auto receiver) {
    return fill_window(std::move(receiver), window);
  });
  // Receive errors, and the final Closed, go to stdout. An error item is shown with its debug
  // text, and the filler keeps going.
  EXPECT_EQ(out, "output receive error: Unknown(\"device gone\")\noutput receive error: Closed\n");
  // The 1-channel block fails to extend the window; it is logged to stderr and skipped.
  EXPECT_EQ(errors,
            "failed to extend buffer: incompatible shapes: a block of 1 channels cannot extend a "
            "window of 2 channels\n");
  // The two well-shaped frames fill the 2-frame window exactly, in order.
  EXPECT_EQ(frames_of(*window), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
}

TEST(RingFiller, ReportsLagThenPushesTheOldestHeldBlocksAndEndsOnClose) {
  auto ring = std::make_shared<SampleRing>(64);
  // A capacity of 2 with three sends drops the oldest block. The receiver then sees Lagged(1)
  // followed by blocks 2 and 3.
  auto [sender, receiver] = broadcast::channel<InputBlock>(2);
  for (float v : {1.0f, 2.0f, 3.0f}) {
    ASSERT_TRUE(sender.send(block_item(SampleMatrix(1, 2, {v, -v}))).ok());
  }
  { auto closing = std::move(sender); }
  boost::asio::io_context io;
  testing::internal::CaptureStdout();
  boost::asio::co_spawn(io, fill_ring(std::move(receiver), ring), boost::asio::detached);
  io.run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "output receive error: Lagged(1)\noutput receive error: Closed\n");
  std::vector<float> held;
  for (float s; ring->pop(s);) held.push_back(s);
  // Blocks enter the ring in interleaved order, channel by channel within each frame.
  EXPECT_EQ(held, (std::vector<float>{2.0f, -2.0f, 3.0f, -3.0f}));
}

}  // namespace
}  // namespace vorlo
