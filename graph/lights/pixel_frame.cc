/*
 * Renders the effect into a buffer sized once and, when brightness is below one, maps each byte
 * through a 256-entry table into a second buffer, so the undimmed frame survives for the effect's
 * next render.
 */
#include "graph/lights/pixel_frame.h"

#include <algorithm>

namespace vorlo {

PixelFrame::PixelFrame(proto::grpc::LightsEffect effect, std::size_t pixel_count, float brightness)
    : effect_(effect),
      brightness_(brightness),
      rendered_(3 * pixel_count, 0),
      dimmed_(brightness < 1.0f ? 3 * pixel_count : 0, 0) {
  // Rounds to nearest: at brightness 0.5, 255 becomes 128 and 1 becomes 1. The table is filled
  // even at full brightness, where it goes unused.
  for (std::size_t value = 0; value < dim_.size(); ++value) {
    dim_[value] = static_cast<std::uint8_t>(static_cast<float>(value) * brightness_ + 0.5f);
  }
}

std::span<const std::uint8_t> PixelFrame::render(
    const proto::audio::analysis::SpectralAudioAnalysisResult& spectral) {
  return render({{spectral.bands().data(), static_cast<std::size_t>(spectral.bands_size())}, spectral.peak()});
}

std::span<const std::uint8_t> PixelFrame::render(SpectrumInput input) {
  render_effect(effect_, input, state_, rendered_);
  if (dimmed_.empty()) return rendered_;
  std::transform(rendered_.begin(), rendered_.end(), dimmed_.begin(), [this](std::uint8_t value) { return dim_[value]; });
  return dimmed_;
}

std::span<const std::uint8_t> PixelFrame::black() {
  std::fill(rendered_.begin(), rendered_.end(), std::uint8_t{0});
  std::fill(dimmed_.begin(), dimmed_.end(), std::uint8_t{0});
  // Resetting the effect state makes the next render start from nothing, as if the frame were new.
  state_ = {};
  return dimmed_.empty() ? std::span<const std::uint8_t>(rendered_) : dimmed_;
}

}  // namespace vorlo
