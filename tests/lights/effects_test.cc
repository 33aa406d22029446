/*
 * Table-driven tests for render_effect and PixelFrame. Each case starts from a previous frame of
 * interleaved RGB bytes and an energy-bar state, renders one analysis result with one effect, and
 * compares the whole buffer. The PixelFrame test then checks that a frame keeps its previous
 * pixels between render calls and applies brightness only on output, so a pixel that scrolls on is
 * not dimmed a second time.
 */
#include "graph/lights/effects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graph/lights/pixel_frame.h"

namespace vorlo {
namespace {

using proto::grpc::LightsEffect;
using Pixels = std::vector<std::uint8_t>;

std::vector<float> bands(float low, float mid, float high) {
  std::vector<float> b(24);
  for (int i = 0; i < 24; ++i) b[i] = i < 8 ? low : (i < 16 ? mid : high);
  return b;
}

// With two pixels, pixel 0 sits over the low twelve bands and pixel 1 over the high twelve.
std::vector<float> halves(float low, float high) {
  std::vector<float> b(24);
  for (int i = 0; i < 24; ++i) b[i] = i < 12 ? low : high;
  return b;
}

// The buffers hold three bytes per pixel, so their length also sets the pixel count rendered.
struct Case {
  const char* name;
  LightsEffect effect;
  std::vector<float> bands;
  float peak;
  float bar_before;  // the energy bar's state on entry
  Pixels before;     // the previous frame
  Pixels expected;
};

// Expected values worked out by hand from the effects' definitions: hues at
// 0, 90, 180 and 270 degrees, square roots of exact squares, and the loudness
// curve sqrt((peak - 0.01) / 0.79).
const std::vector<Case>& cases() {
  // Loudness example: peak 0.2075 gives sqrt((0.2075 - 0.01) / 0.79) = sqrt(0.25) = 0.5, so on
  // four pixels only pixels 1 and 2 light. Peak 0.8 gives exactly 1, and 0.01 or below gives 0.
  // Scroll puts the new colour at pixel 0 and moves every other pixel on by one, dropping the
  // last.
  static const std::vector<Case> table = {
      {"level: the level colour on every pixel", LightsEffect::LIGHTS_EFFECT_LEVEL, bands(1, 1, 1), 0.5f, 0,
       Pixels(9, 0), {98, 98, 98, 98, 98, 98, 98, 98, 98}},
      {"level: loud saturates", LightsEffect::LIGHTS_EFFECT_LEVEL, bands(0.5f, 1, 0), 1.0f, 0, Pixels(3, 0),
       {200, 255, 0}},
      {"spectrum: hues from red to violet at full bands", LightsEffect::LIGHTS_EFFECT_SPECTRUM, bands(1, 1, 1), 0.8f,
       0, Pixels(12, 0), {255, 0, 0, 128, 255, 0, 0, 255, 255, 128, 0, 255}},
      {"spectrum: each pixel shows the band under it", LightsEffect::LIGHTS_EFFECT_SPECTRUM, halves(0, 0.25f), 0.8f,
       0, Pixels(6, 0), {0, 0, 0, 64, 0, 128}},
      {"spectrum: a faint window is dimmed", LightsEffect::LIGHTS_EFFECT_SPECTRUM, bands(1, 1, 1), 0.03f, 0,
       Pixels(3, 0), {128, 0, 0}},
      {"spectrum: silence is dark however the bands were normalised", LightsEffect::LIGHTS_EFFECT_SPECTRUM,
       bands(1, 1, 1), 0.005f, 0, Pixels(6, 7), Pixels(6, 0)},
      {"scroll: the music's colour enters at pixel 0, the rest moves on", LightsEffect::LIGHTS_EFFECT_SCROLL,
       bands(1, 0, 0), 0.8f, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {255, 0, 0, 10, 20, 30, 40, 50, 60}},
      {"scroll: a quieter window enters dimmer, in the bands' hue", LightsEffect::LIGHTS_EFFECT_SCROLL,
       bands(0.5f, 0.25f, 0), 0.2f, 0, {1, 2, 3, 4, 5, 6}, {125, 63, 0, 1, 2, 3}},
      {"scroll: silence enters black", LightsEffect::LIGHTS_EFFECT_SCROLL, bands(1, 1, 1), 0.0f, 0,
       {9, 9, 9, 8, 8, 8}, {0, 0, 0, 9, 9, 9}},
      {"energy: full loudness fills the strip", LightsEffect::LIGHTS_EFFECT_ENERGY, bands(1, 1, 1), 0.8f, 0,
       Pixels(15, 0), Pixels(15, 255)},
      {"energy: half loudness lights the middle half", LightsEffect::LIGHTS_EFFECT_ENERGY, bands(1, 0, 0), 0.2075f,
       0, Pixels(12, 0), {0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 0}},
      {"energy: after a full bar, silence lets it fall back a tenth", LightsEffect::LIGHTS_EFFECT_ENERGY,
       bands(1, 1, 1), 0.0f, 1.0f, Pixels(15, 255),
       {191, 191, 191, 255, 255, 255, 255, 255, 255, 255, 255, 255, 191, 191, 191}},
      {"energy: silence with no bar is dark", LightsEffect::LIGHTS_EFFECT_ENERGY, bands(1, 1, 1), 0.01f, 0,
       Pixels(6, 3), Pixels(6, 0)},
      {"an effect this server does not know renders black", static_cast<LightsEffect>(42), bands(1, 1, 1), 0.8f, 0,
       Pixels(3, 5), Pixels(3, 0)},
  };
  return table;
}

TEST(Effects, RenderEachResultIntoPixels) {
  for (const Case& c : cases()) {
    Pixels pixels = c.before;
    // EffectState is built from the bar value alone; the energy cases use it as the bar level
    // carried over from the previous frame.
    EffectState state{c.bar_before};
    // render_effect writes into pixels in place, so a stale byte left anywhere in the buffer would
    // fail the whole comparison.
    render_effect(c.effect, {c.bands, c.peak}, state, pixels);
    EXPECT_EQ(pixels, c.expected) << c.name;
  }
}

TEST(PixelFrame, BrightnessScalesWhatGoesOutButNotWhatScrollsOn) {
  // Two pixels at brightness 0.5: the full-red result goes out as 128 at pixel 0.
  PixelFrame dimmed(LightsEffect::LIGHTS_EFFECT_SCROLL, 2, 0.5f);
  const auto loud = bands(1, 0, 0);
  auto first = dimmed.render({loud, 0.8f});
  EXPECT_EQ(Pixels(first.begin(), first.end()), (Pixels{128, 0, 0, 0, 0, 0}));
  // The pixel that moved on is dimmed once, not again.
  auto second = dimmed.render({loud, 0.0f});
  EXPECT_EQ(Pixels(second.begin(), second.end()), (Pixels{0, 0, 0, 128, 0, 0}));
  // black() yields one zero triple per pixel, six bytes here.
  auto black = dimmed.black();
  EXPECT_EQ(Pixels(black.begin(), black.end()), Pixels(6, 0));

  PixelFrame full(LightsEffect::LIGHTS_EFFECT_LEVEL, 1, 1.0f);
  auto level = full.render({bands(1, 1, 1), 0.5f});
  EXPECT_EQ(Pixels(level.begin(), level.end()), (Pixels{98, 98, 98}));
  // Brightness 0 darkens even a full-scale result.
  PixelFrame off(LightsEffect::LIGHTS_EFFECT_LEVEL, 1, 0.0f);
  auto dark = off.render({bands(1, 1, 1), 0.8f});
  EXPECT_EQ(Pixels(dark.begin(), dark.end()), Pixels(3, 0));
}

}  // namespace
}  // namespace vorlo
