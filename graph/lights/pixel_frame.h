#pragma once
// The one place where a lights connection's pixels are built: the effect
// renders each spectral result, brightness scales it, and the bytes that come
// out are exactly what the sender puts on the wire and the preview shows.
// Buffers are sized once; rendering allocates nothing.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_analysis.pb.h"
#include "graph/lights/effects.h"

namespace vorlo {

class PixelFrame {
 public:
  PixelFrame(proto::grpc::LightsEffect effect, std::size_t pixel_count, float brightness);

  // Renders one result; the bytes stay valid until the next call.
  std::span<const std::uint8_t> render(const proto::audio::analysis::SpectralAudioAnalysisResult& spectral);
  std::span<const std::uint8_t> render(SpectrumInput input);

  // Every pixel black.
  std::span<const std::uint8_t> black();

  std::size_t pixel_count() const { return rendered_.size() / 3; }

 private:
  proto::grpc::LightsEffect effect_;
  float brightness_;
  EffectState state_;
  // What the effect rendered, before brightness: effects that move pixels
  // along read their previous frame from here.
  std::vector<std::uint8_t> rendered_;
  // What goes out; only used when brightness dims the rendered frame.
  std::vector<std::uint8_t> dimmed_;
  // Each byte value dimmed by the brightness.
  std::array<std::uint8_t, 256> dim_{};
};

}  // namespace vorlo
