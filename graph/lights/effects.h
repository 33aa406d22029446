#pragma once
// Pixel effects: one spectral result (band levels and peak) becomes a buffer
// of RGB pixels, 3 bytes a pixel. Pure: the only memory an effect has is the
// state it is handed (the previous frame lives in the buffer itself).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "remote.pb.h"

namespace vorlo {

struct SpectrumInput {
  std::span<const float> bands;  // lowest band first
  float peak;                    // largest absolute sample of the window
};

// What an effect carries from one frame to the next besides the pixels.
struct EffectState {
  float bar = 0.0f;  // the energy bar's half-length, 0..1, decaying slowly

  // The spectrum's layout, worked out once for a strip length and band
  // count: each pixel's hue and the bands it lies between.
  struct SpectrumPixel {
    std::array<float, 3> hue;  // at full value
    std::uint32_t below;       // band index
    float weight;              // of the band above
  };
  std::vector<SpectrumPixel> spectrum_layout;
  std::size_t spectrum_bands = 0;
  std::vector<float> band_values;  // this frame's band brightnesses
};

// Renders `input` into `pixels` (3 bytes a pixel), which holds the previous
// frame on entry. Unknown effects render black.
void render_effect(proto::grpc::LightsEffect effect, SpectrumInput input, EffectState& state,
                   std::span<std::uint8_t> pixels);

}  // namespace vorlo
