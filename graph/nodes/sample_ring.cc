/*
 * Sizes the output latency, pushes blocks sample by sample into the output ring, and runs the
 * filler that feeds it from an input's channel.
 */
#include "graph/nodes/sample_ring.h"

#include <cmath>
#include <limits>

#include "common/log.h"
#include "common/log_repeats.h"
#include "graph/nodes/float_text.h"

namespace vorlo {

std::size_t latency_frames(float latency_ms, std::uint32_t sample_rate) {
  const float frames = latency_ms / 1000.0f * static_cast<float>(sample_rate);
  if (std::isnan(frames) || frames <= 0.0f) return 0;
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  // A float at or above the largest size_t cannot be converted to it, so the result saturates
  // instead.
  if (frames >= static_cast<float>(kMax)) return kMax;
  return static_cast<std::size_t>(frames);
}

void push_block(SampleRing& ring, const SampleMatrix& block) {
  for (float sample : block.data) {
    // push fails on a full ring; that sample is dropped and logged under one collapsing key.
    if (!ring.push(sample)) {
      log_err_collapsed("failed to produce", "failed to produce: " + float_debug_text(sample));
    }
  }
}

boost::asio::awaitable<void> fill_ring(broadcast::Receiver<InputBlock> receiver,
                                       std::shared_ptr<SampleRing> ring) {
  while (auto block = co_await next_block(receiver)) push_block(*ring, *block);
}

}  // namespace vorlo
