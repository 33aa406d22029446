#pragma once
// The ring between an output node's filler task (the only producer) and its
// playback callback (the only consumer): lock-free, fixed capacity.

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include "common/broadcast.h"
#include "graph/nodes/input_block.h"

namespace vorlo {

using SampleRing = boost::lockfree::spsc_queue<float>;

// Frames worth `latency_ms` at `sample_rate`, computed in 32-bit floats and
// saturated: negative or NaN gives 0, too large gives the largest size.
std::size_t latency_frames(float latency_ms, std::uint32_t sample_rate);

// Pushes the block's samples frame by frame; each sample that does not fit is
// dropped with a "failed to produce: " line.
void push_block(SampleRing& ring, const SampleMatrix& block);

// The ring filler: drains `receiver` into `ring` until `run` ends or the
// input channel closes (which fails `run`).
boost::asio::awaitable<void> fill_ring(broadcast::Receiver<InputBlock> receiver,
                                       std::shared_ptr<SampleRing> ring,
                                       std::shared_ptr<RunSignal> run);

}  // namespace vorlo
