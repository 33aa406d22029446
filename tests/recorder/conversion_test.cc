/*
 * Checks four recorder helpers against literal expectations, with no device involved.
 * samples_to_float turns raw samples of a given format into floats by value. shape_block groups a
 * flat sample vector into frames of a channel count, or fails. fill_from_source pulls values into
 * a buffer and pads it with zeros. AudioError::debug_text renders an error's kind and its escaped
 * message.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/audio_types.h"
#include "recorder/sample_conversion.h"

namespace vorlo {
namespace {

// Integer formats keep their raw magnitude, so 32767 becomes 32767.0f and not a value near 1.0.
TEST(SamplesToFloat, ConvertsByValueWithoutRescaling) {
  const std::vector<std::int16_t> signed16{32767, -32768, 0, -1};
  EXPECT_EQ(samples_to_float(SampleFormat::I16, signed16.data(), signed16.size()),
            (std::vector<float>{32767.0f, -32768.0f, 0.0f, -1.0f}));
  // U16 is not re-centred either: 32768 stays 32768.0f rather than mapping to zero.
  const std::vector<std::uint16_t> unsigned16{65535, 0, 32768};
  EXPECT_EQ(samples_to_float(SampleFormat::U16, unsigned16.data(), unsigned16.size()),
            (std::vector<float>{65535.0f, 0.0f, 32768.0f}));
  const std::vector<float> floats{0.25f, -1.0f, 1e-7f};
  EXPECT_EQ(samples_to_float(SampleFormat::F32, floats.data(), floats.size()), floats);
}

TEST(ShapeBlock, MakesFramesOfTheChannelCountOrFails) {
  struct Case {
    std::size_t samples;
    std::uint16_t channels;
    bool ok;
    std::size_t frames;
  };
  // With 1024 samples at 2 channels there are 512 frames. Zero samples still succeed with zero
  // frames. 1023 samples at 2 channels leave half a frame and fail. Zero channels fail even with 4
  // samples.
  for (const Case& c : {Case{1024, 2, true, 512}, Case{0, 2, true, 0}, Case{5, 1, true, 5},
                        Case{1023, 2, false, 0}, Case{4, 0, false, 0}}) {
    std::vector<float> samples(c.samples);
    // Each sample holds its own index, so a value read back shows where it sat in the flat input.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    auto block = shape_block(samples, c.channels);
    ASSERT_EQ(block.ok(), c.ok) << c.samples << " samples, " << c.channels << " channels";
    if (!c.ok) {
      // rfind from position 0 matches only at the start, so this checks the prefix and ignores the
      // detail that follows.
      EXPECT_EQ(block.error().rfind("incompatible shapes: ", 0), 0u);
      continue;
    }
    EXPECT_EQ(block->frames, c.frames);
    EXPECT_EQ(block->channels, c.channels);
    // In interleaved order, frame 1, channel 0 is flat index 1*2+0 = 2, whose value is 2.0.
    if (c.frames > 1 && c.channels == 2) EXPECT_EQ(block->at(1, 0), 2.0f);  // interleaved order
  }
}

TEST(FillFromSource, CompletesWithSilenceAndSaysSoOnce) {
  std::vector<float> held{0.5f, -0.5f, 0.25f};
  std::size_t next = 0;
  SampleSource source = [&]() -> std::optional<float> {
    if (next < held.size()) return held[next++];
    return std::nullopt;
  };
  // The buffer starts at 9.0, so any slot left unwritten would show up in the comparison.
  std::vector<float> buffer(6, 9.0f);
  // The source runs dry after three values, so the last three slots become 0.0 and the call
  // returns true.
  EXPECT_TRUE(fill_from_source(buffer, source));
  EXPECT_EQ(buffer, (std::vector<float>{0.5f, -0.5f, 0.25f, 0.0f, 0.0f, 0.0f}));

  // The lambda captures held and next by reference, so refilling them here gives the same source a
  // fresh run.
  held = {1.0f, 2.0f};
  next = 0;
  std::vector<float> exact(2);
  // The two values fill both slots exactly, so no padding is needed and the call returns false.
  EXPECT_FALSE(fill_from_source(exact, source));
  EXPECT_EQ(exact, held);
}

TEST(AudioError, DebugTextNamesTheVariantAndQuotesTheText) {
  // The quote and the newline in the message come out escaped inside the quoted text.
  EXPECT_EQ((AudioError{AudioError::Kind::Unknown, "device \"hw:0\" gone\n"}).debug_text(),
            "Unknown(\"device \\\"hw:0\\\" gone\\n\")");
  EXPECT_EQ((AudioError{AudioError::Kind::DeviceNotFound, "x"}).debug_text(),
            "DeviceNotFound(\"x\")");
}

}  // namespace
}  // namespace vorlo
