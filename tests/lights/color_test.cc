#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graph/lights/color.h"
#include "graph/lights/color_ring.h"

namespace {

std::vector<float> bands(float low, float mid, float high) {
  std::vector<float> b(24);
  for (int i = 0; i < 24; ++i) b[i] = i < 8 ? low : (i < 16 ? mid : high);
  return b;
}

TEST(ColorFromSpectrum, PeakScalesThirdsOfTheBands) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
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

TEST(ColorRing, StartsWithFiveBlackAndDropsWhenFull) {
  vorlo::ColorRing ring;
  EXPECT_FALSE(ring.push({1, 2, 3}));
  for (int i = 0; i < 5; ++i) {
    const auto c = ring.pop();
    EXPECT_EQ(c.red + c.green + c.blue, 0);
  }
  EXPECT_TRUE(ring.push({1, 2, 3}));
  const auto c = ring.pop();
  EXPECT_EQ(c.red, 1);
  EXPECT_EQ(c.green, 2);
  EXPECT_EQ(c.blue, 3);
}

}  // namespace
