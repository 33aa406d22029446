#include "analysis/sliding_band_pass.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "analysis/envelope.h"

namespace vorlo {
namespace {

// Outputs summed side by side: each keeps its own sum, added to in the order
// of the taps, so vectorising across them reorders no addition.
constexpr std::size_t kLanes = 8;

}  // namespace

void weighted_sums(std::span<const double> taps, const double* signal, std::size_t count,
                   double* out) {
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    double sums[kLanes] = {};
    for (std::size_t j = 0; j < taps.size(); ++j) {
      const double tap = taps[j];
      const double* x = signal + i + j;
      for (std::size_t lane = 0; lane < kLanes; ++lane) sums[lane] = tap * x[lane] + sums[lane];
    }
    std::copy_n(sums, kLanes, out + i);
  }
  for (; i < count; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < taps.size(); ++j) sum = taps[j] * signal[i + j] + sum;
    out[i] = sum;
  }
}

std::int16_t quantize(double y) {
  const double scaled = y * 32767.5;
  return scaled > -32769.0 && scaled < 32768.0 ? static_cast<std::int16_t>(scaled) : 0;
}

void quantize(std::span<const double> filtered, std::span<std::int16_t> out) {
  std::transform(filtered.begin(), filtered.end(), out.begin(),
                 [](double y) { return quantize(y); });
}

SlidingBandPass::SlidingBandPass(std::vector<double> taps)
    : taps_(std::move(taps)), lead_(taps_.size() / 2) {}

// Why the zeros around the envelope change nothing: where filters::convolve
// skips a term, tap * 0.0 = ±0.0 is added instead, and adding ±0.0 changes a
// sum only if it is a zero of the other sign; a sum that starts at +0.0 is
// never -0.0 (x + y is -0.0 only when both are), so every sum, NaN and
// infinity included, stays as it was. This holds for finite taps, which every
// band-pass design of a positive rate gives.
void SlidingBandPass::sum_outputs(std::size_t first, std::size_t end) {
  // In pieces, so that the sums are still in cache when they are quantised.
  std::array<double, 1024> sums;
  for (std::size_t at = first; at < end; at += sums.size()) {
    const std::size_t count = std::min(sums.size(), end - at);
    weighted_sums(taps_, padded_.data() + at, count, sums.data());
    quantize(std::span(sums.data(), count), std::span(quantised_.data() + at, count));
  }
}

void SlidingBandPass::take_envelope(const RingWindow& window, std::size_t first,
                                    std::size_t end) {
  frame_envelope(window, first, end, padded_.data() + lead_ + first);
}

std::span<const std::int16_t> SlidingBandPass::filter(
    const RingWindow& window, std::optional<std::uint64_t> stream_position) {
  const std::size_t frames = window.frames();
  const std::size_t taps = taps_.size();
  // As many outputs as filters::convolve gives: frames - 1 + lead_, if positive.
  const std::size_t outputs = frames + lead_ >= 2 ? frames + lead_ - 1 : 0;

  const bool continues = stream_position && position_ && frames == frames_ &&
                         window.channels() == channels_ && *stream_position >= *position_ &&
                         *stream_position - *position_ < frames && taps > 0;
  const std::uint64_t moved = continues ? *stream_position - *position_ : 0;
  // Outputs lead_ .. frames + lead_ - taps read no zero outside the window;
  // those whose successor `moved` places on was one of them last time are kept.
  const auto kept_end = static_cast<std::ptrdiff_t>(frames + lead_ + 1) -
                        static_cast<std::ptrdiff_t>(taps + moved);
  position_ = stream_position;
  if (continues && moved == 0) return quantised_;

  if (continues && kept_end > static_cast<std::ptrdiff_t>(lead_)) {
    const auto kept = static_cast<std::size_t>(kept_end);
    std::memmove(quantised_.data() + lead_, quantised_.data() + lead_ + moved,
                 (kept - lead_) * sizeof(std::int16_t));
    // The first outputs see the window's first taps - 1 frames, the last ones
    // its frames from kept - lead_ on.
    take_envelope(window, 0, std::min(frames, taps - 1));
    take_envelope(window, kept - lead_, frames);
    sum_outputs(0, lead_);
    sum_outputs(kept, outputs);
    return quantised_;
  }

  frames_ = frames;
  channels_ = window.channels();
  padded_.assign(std::max(outputs + taps, lead_ + frames + 1) - 1, 0.0);
  quantised_.resize(outputs);
  take_envelope(window, 0, frames);
  sum_outputs(0, outputs);
  return quantised_;
}

}  // namespace vorlo
