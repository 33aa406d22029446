#include "graph/lights/effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "graph/lights/color.h"

namespace vorlo {
namespace {

using proto::grpc::LightsEffect;

// Per-frame fall of the energy bar: about 110 ms to halve at 60 results a
// second, so the bar rises with a beat and sinks smoothly after it.
constexpr float kBarDecay = 0.9f;
// The spectrum's hue runs from red (lowest band) to violet (highest).
constexpr float kSpectrumHueSpan = 270.0f;

struct Rgb {
  float red, green, blue;  // 0..1
};

float clamp01(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(clamp01(value) * 255.0f + 0.5f); }

void put(std::span<std::uint8_t> pixels, std::size_t index, Rgb color) {
  pixels[3 * index] = to_byte(color.red);
  pixels[3 * index + 1] = to_byte(color.green);
  pixels[3 * index + 2] = to_byte(color.blue);
}

// How loud the window is, 0..1: the peak mapped from 0.01..0.8 as in the
// level colour, but on a square-root curve, so ordinary music (peaks around
// 0.1) lights a strip clearly instead of leaving it near black.
float loudness(float peak) { return std::sqrt(clamp01((peak - 0.01f) / 0.79f)); }

// 0 in silence, 1 from a peak of 0.05 on. The analyzer normalises its bands,
// so even a faint hiss shows full bands: the peak decides whether there is sound.
float sound_gate(float peak) { return clamp01((peak - 0.01f) / 0.04f); }

// The music's colour at full value: the low, middle and high thirds of the
// bands as red, green and blue (as in the level colour), scaled so the
// strongest third is 1.
Rgb vivid_color(std::span<const float> bands) {
  const std::size_t third = (bands.size() + 2) / 3;
  std::array<float, 3> sums{};
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const float band = bands[i];
    if (band > 0.0f) sums[std::min<std::size_t>(i / third, 2)] += band;  // NaN and negatives add nothing
  }
  const float strongest = std::max({sums[0], sums[1], sums[2]});
  if (!(strongest > 0.0f)) return {0, 0, 0};
  return {sums[0] / strongest, sums[1] / strongest, sums[2] / strongest};
}

Rgb scaled(Rgb color, float factor) {
  return {color.red * factor, color.green * factor, color.blue * factor};
}

// Fully saturated colour of `hue` degrees (0 red, 120 green, 240 blue) at `value`.
Rgb hue_color(float hue, float value) {
  const float sector = hue / 60.0f;
  const float rising = sector - std::floor(sector);
  switch (static_cast<int>(sector) % 6) {
    case 0: return {value, value * rising, 0};
    case 1: return {value * (1 - rising), value, 0};
    case 2: return {0, value, value * rising};
    case 3: return {0, value * (1 - rising), value};
    case 4: return {value * rising, 0, value};
    default: return {value, 0, value * (1 - rising)};
  }
}

// The band level under the middle of pixel `index`, interpolated between bands.
float band_at(std::span<const float> bands, std::size_t index, std::size_t count) {
  if (bands.empty()) return 0.0f;
  const float at = (static_cast<float>(index) + 0.5f) / static_cast<float>(count) *
                       static_cast<float>(bands.size()) - 0.5f;
  const float position = std::clamp(at, 0.0f, static_cast<float>(bands.size() - 1));
  const auto below = static_cast<std::size_t>(position);
  const std::size_t above = std::min(below + 1, bands.size() - 1);
  const float weight = position - static_cast<float>(below);
  return clamp01(bands[below]) * (1 - weight) + clamp01(bands[above]) * weight;
}

void render_level(SpectrumInput input, std::span<std::uint8_t> pixels) {
  const ColorTriple color = color_from_spectrum(input.bands, input.peak);
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    pixels[i] = color.red;
    pixels[i + 1] = color.green;
    pixels[i + 2] = color.blue;
  }
}

// Each pixel shows the band under it in a hue of its own, brighter where the
// band is strong (square root, so quiet bands still glow).
void render_spectrum(SpectrumInput input, std::span<std::uint8_t> pixels) {
  const std::size_t count = pixels.size() / 3;
  const float gate = sound_gate(input.peak);
  for (std::size_t i = 0; i < count; ++i) {
    const float hue = count > 1 ? kSpectrumHueSpan * static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
    put(pixels, i, hue_color(hue, std::sqrt(band_at(input.bands, i, count)) * gate));
  }
}

// The previous frame moves one pixel along; the music's colour at the
// window's loudness enters at pixel 0.
void render_scroll(SpectrumInput input, std::span<std::uint8_t> pixels) {
  if (pixels.size() < 3) return;
  std::memmove(pixels.data() + 3, pixels.data(), pixels.size() - 3);
  put(pixels, 0, scaled(vivid_color(input.bands), loudness(input.peak)));
}

// A bar in the music's colour, centred on the strip, whose half-length follows
// the loudness: it jumps up at once and falls back slowly. The pixel at its
// tip is lit by the share of it the bar covers, so the bar grows smoothly.
void render_energy(SpectrumInput input, EffectState& state, std::span<std::uint8_t> pixels) {
  state.bar = std::max(loudness(input.peak), clamp01(state.bar) * kBarDecay);
  const std::size_t count = pixels.size() / 3;
  const float middle = (static_cast<float>(count) - 1.0f) / 2.0f;
  const float half_length = state.bar * static_cast<float>(count) / 2.0f;
  const Rgb color = vivid_color(input.bands);
  for (std::size_t i = 0; i < count; ++i) {
    const float distance = std::abs(static_cast<float>(i) - middle);
    put(pixels, i, scaled(color, clamp01(half_length - distance + 0.5f)));
  }
}

}  // namespace

void render_effect(LightsEffect effect, SpectrumInput input, EffectState& state, std::span<std::uint8_t> pixels) {
  switch (effect) {
    case proto::grpc::LIGHTS_EFFECT_LEVEL: return render_level(input, pixels);
    case proto::grpc::LIGHTS_EFFECT_SPECTRUM: return render_spectrum(input, pixels);
    case proto::grpc::LIGHTS_EFFECT_SCROLL: return render_scroll(input, pixels);
    case proto::grpc::LIGHTS_EFFECT_ENERGY: return render_energy(input, state, pixels);
    default: std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
  }
}

}  // namespace vorlo
