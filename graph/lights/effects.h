#pragma once
// Pixel effects: one spectral result (band levels and peak) becomes a buffer
// of RGB pixels, 3 bytes a pixel. Pure: the only memory an effect has is the
// state it is handed (the previous frame lives in the buffer itself).

#include <cstdint>
#include <span>

#include "remote.pb.h"

namespace vorlo {

struct SpectrumInput {
  std::span<const float> bands;  // lowest band first
  float peak;                    // largest absolute sample of the window
};

// What an effect carries from one frame to the next besides the pixels.
struct EffectState {
  float bar = 0.0f;  // the energy bar's half-length, 0..1, decaying slowly
};

// Renders `input` into `pixels` (3 bytes a pixel), which holds the previous
// frame on entry. Unknown effects render black.
void render_effect(proto::grpc::LightsEffect effect, SpectrumInput input, EffectState& state,
                   std::span<std::uint8_t> pixels);

}  // namespace vorlo
