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

void render_level(SpectrumInput input, std::span<std::uint8_t> pixels) {
  if (pixels.size() < 3) return;
  const ColorTriple color = color_from_spectrum(input.bands, input.peak);
  pixels[0] = color.red;
  pixels[1] = color.green;
  pixels[2] = color.blue;
  // Copy the pixels done so far onto the next ones, doubling each time.
  for (std::size_t done = 3; done < pixels.size(); done *= 2) {
    std::memcpy(pixels.data() + done, pixels.data(), std::min(done, pixels.size() - done));
  }
}

// Lays out `count` pixels over `bands` bands: the middle of pixel i lies at
// band position (i + 0.5) / count * bands - 0.5, between two bands.
void lay_out_spectrum(EffectState& state, std::size_t count, std::size_t bands) {
  state.spectrum_layout.resize(count);
  state.spectrum_bands = bands;
  state.band_values.resize(bands);
  for (std::size_t i = 0; i < count; ++i) {
    const float hue = count > 1 ? kSpectrumHueSpan * static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
    const Rgb color = hue_color(hue, 1.0f);
    const float at = (static_cast<float>(i) + 0.5f) / static_cast<float>(count) * static_cast<float>(bands) - 0.5f;
    const float position = std::clamp(at, 0.0f, static_cast<float>(bands - 1));
    const auto below = static_cast<std::uint32_t>(position);
    state.spectrum_layout[i] = {{color.red, color.green, color.blue}, below, position - static_cast<float>(below)};
  }
}

// Each pixel shows the band under it (interpolated between the two nearest)
// in a hue of its own, brighter where the band is strong; the square root
// lets quiet bands still glow.
void render_spectrum(SpectrumInput input, EffectState& state, std::span<std::uint8_t> pixels) {
  const std::size_t count = pixels.size() / 3;
  const std::size_t bands = input.bands.size();
  if (bands == 0) return std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
  if (state.spectrum_layout.size() != count || state.spectrum_bands != bands) lay_out_spectrum(state, count, bands);
  const float gate = sound_gate(input.peak);
  for (std::size_t band = 0; band < bands; ++band) {
    state.band_values[band] = std::sqrt(clamp01(input.bands[band])) * gate * 255.0f;
  }
  const float* values = state.band_values.data();
  const std::size_t last = bands - 1;
  std::uint8_t* out = pixels.data();
  for (const auto& pixel : state.spectrum_layout) {
    const float value = values[pixel.below] + (values[std::min<std::size_t>(pixel.below + 1, last)] -
                                               values[pixel.below]) * pixel.weight;
    // Every factor is within 0..255 already: round without clamping.
    out[0] = static_cast<std::uint8_t>(pixel.hue[0] * value + 0.5f);
    out[1] = static_cast<std::uint8_t>(pixel.hue[1] * value + 0.5f);
    out[2] = static_cast<std::uint8_t>(pixel.hue[2] * value + 0.5f);
    out += 3;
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
  std::array<std::uint8_t, 3> full{};
  put(full, 0, color);
  for (std::size_t i = 0; i < count; ++i) {
    const float coverage = half_length - std::abs(static_cast<float>(i) - middle) + 0.5f;
    if (coverage >= 1.0f) {
      std::memcpy(pixels.data() + 3 * i, full.data(), 3);
    } else {
      put(pixels, i, scaled(color, clamp01(coverage)));
    }
  }
}

}  // namespace

void render_effect(LightsEffect effect, SpectrumInput input, EffectState& state, std::span<std::uint8_t> pixels) {
  switch (effect) {
    case proto::grpc::LIGHTS_EFFECT_LEVEL: return render_level(input, pixels);
    case proto::grpc::LIGHTS_EFFECT_SPECTRUM: return render_spectrum(input, state, pixels);
    case proto::grpc::LIGHTS_EFFECT_SCROLL: return render_scroll(input, pixels);
    case proto::grpc::LIGHTS_EFFECT_ENERGY: return render_energy(input, state, pixels);
    default: std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
  }
}

}  // namespace vorlo
