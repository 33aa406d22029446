/*
 * Tests color_from_spectrum, which turns 24 band levels and a peak into one RGB triple, and
 * ColorRing, which hands colours to a slower taker. The ring tests show the order it keeps: a
 * fresh ring first yields five blacks, then pop returns only the newest colour pushed, and close
 * wakes a blocked pop and refuses later pushes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "graph/lights/color.h"
#include "graph/lights/color_ring.h"

namespace {

// Indices 0 to 7 take low, 8 to 15 mid and 16 to 23 high, matching red, green and blue in the
// expectations.
std::vector<float> bands(float low, float mid, float high) {
  std::vector<float> b(24);
  for (int i = 0; i < 24; ++i) b[i] = i < 8 ? low : (i < 16 ? mid : high);
  return b;
}

TEST(ColorFromSpectrum, PeakScalesThirdsOfTheBands) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // At peak 0.8 a full band scales to 255, so bands(0, 0.25f, 1) gives 0, 63 (0.25 × 255 = 63.75,
  // truncated) and 255. A NaN peak, and negative or NaN bands, give 0.
  const struct {
    std::vector<float> bands;
    float peak;
    int red, green, blue;
  } cases[] = {
      {bands(1, 1, 1), 0.8f, 255, 255, 255},
      {bands(1, 1, 1), 0.5f, 98, 98, 98},
      {bands(1, 1, 1), 0.01f, 0, 0, 0},
      {bands(0.5f, 0, 0), 0.8f, 127, 0, 0},
      {bands(0, 0.25f, 1), 0.8f, 0, 63, 255},
      // Louder than full scale saturates instead of going dark.
      {bands(1, 1, 1), 0.9f, 255, 255, 255},
      {bands(1, 1, 1), 1.0f, 255, 255, 255},
      {bands(1, 0, 1), nan, 0, 0, 0},
      {bands(-1, 0.5f, nan), 0.8f, 0, 127, 0},
  };
  for (const auto& c : cases) {
    const auto color = vorlo::color_from_spectrum(c.bands, c.peak);
    EXPECT_EQ(color.red, c.red) << c.peak;
    EXPECT_EQ(color.green, c.green) << c.peak;
    EXPECT_EQ(color.blue, c.blue) << c.peak;
  }
}

TEST(ColorRing, FiveBlacksFirstThenAlwaysTheNewestColour) {
  vorlo::ColorRing ring;
  // The LED side is slow: ten colours arrive before it takes any.
  for (std::uint8_t i = 1; i <= 10; ++i) EXPECT_TRUE(ring.push({i, 0, 0}));
  for (int i = 0; i < 5; ++i) {
    const auto c = ring.pop();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->red + c->green + c->blue, 0);
  }
  // Only the newest waited; the strip skips to it instead of lagging behind.
  EXPECT_EQ(ring.pop()->red, 10);
  EXPECT_TRUE(ring.push({11, 12, 13}));
  const auto next = ring.pop();
  EXPECT_EQ(next->red, 11);
  EXPECT_EQ(next->green, 12);
  EXPECT_EQ(next->blue, 13);
}

TEST(ColorRing, ClosingWakesTheWaitingTakerAndRefusesColours) {
  vorlo::ColorRing ring;
  // Takes the five start blacks, so the next pop finds the ring empty and blocks.
  for (int i = 0; i < 5; ++i) ring.pop();
  // Starts with a value so the check below proves that pop returned nullopt rather than leaving
  // the value untouched.
  std::optional<vorlo::ColorTriple> taken{vorlo::ColorTriple{1, 1, 1}};
  std::thread taker([&] { taken = ring.pop(); });
  ring.close();
  taker.join();
  EXPECT_FALSE(taken.has_value());
  EXPECT_FALSE(ring.push({1, 2, 3}));
}

}  // namespace
