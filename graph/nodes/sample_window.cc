/*
 * Keeps a fixed number of the newest frames of an input as a ring inside one SampleMatrix,
 * counting every frame ever taken in. The filler coroutine calls extend under the exclusive lock.
 * The analysis thread calls copy_to under the shared lock, which uses that count to copy only what
 * its WindowCopy lacks.
 */
#include "graph/nodes/sample_window.h"

#include <algorithm>
#include <mutex>

#include "common/log.h"

namespace vorlo {

Result<Unit, std::string> SampleWindow::extend(const SampleMatrix& block) {
  std::unique_lock lock(mutex_);
  if (block.channels != rows_.channels) {
    return err("incompatible shapes: a block of " + std::to_string(block.channels) +
               " channels cannot extend a window of " + std::to_string(rows_.channels) +
               " channels");
  }
  // A ring: frame p of the stream sits in slot p mod frames, so a block costs
  // its own size, not the window's. Only a block's newest frames can stay.
  const std::size_t frames = rows_.frames, channels = rows_.channels;
  const std::size_t taken = std::min(block.frames, frames);
  // A window of zero frames takes nothing, which also avoids a modulo by zero.
  if (taken > 0) {
    const float* newest = block.data.data() + (block.frames - taken) * channels;
    // Example: 4 frames, 6 taken, a block of 3: slots 2 and 3 get its first two frames, slot 0 its
    // last.
    const std::size_t slot = (frames_taken_ + (block.frames - taken)) % frames;
    const std::size_t up_to_end = std::min(taken, frames - slot);
    float* ring = rows_.data.data();
    std::copy_n(newest, up_to_end * channels, ring + slot * channels);
    std::copy_n(newest + up_to_end * channels, (taken - up_to_end) * channels, ring);
  }
  // The count grows by the whole block, dropped frames included, so slot positions stay tied to
  // the stream.
  frames_taken_ += block.frames;
  return Unit{};
}

void SampleWindow::copy_to(WindowCopy& copy) const {
  std::shared_lock lock(mutex_);
  const std::size_t frames = rows_.frames, channels = rows_.channels;
  const bool same_shape = copy.rows.frames == frames && copy.rows.channels == channels;
  // A copy of another shape, one ahead of the window, or one a full window or more behind gets
  // every row.
  if (!same_shape || copy.stream_position > frames_taken_ ||
      frames_taken_ - copy.stream_position >= frames) {
    copy.rows = rows_;
  } else {
    // The slots of the frames that arrived since, round the ring.
    const auto missing = static_cast<std::size_t>(frames_taken_ - copy.stream_position);
    const std::size_t slot = static_cast<std::size_t>(copy.stream_position % frames);
    const std::size_t up_to_end = std::min(missing, frames - slot);
    std::copy_n(rows_.data.begin() + static_cast<std::ptrdiff_t>(slot * channels),
                up_to_end * channels, copy.rows.data.begin() + static_cast<std::ptrdiff_t>(slot * channels));
    std::copy_n(rows_.data.begin(), (missing - up_to_end) * channels, copy.rows.data.begin());
  }
  copy.stream_position = frames_taken_;
}

boost::asio::awaitable<void> fill_window(broadcast::Receiver<InputBlock> receiver,
                                         std::shared_ptr<SampleWindow> window) {
  while (auto block = co_await next_block(receiver)) {
    if (auto extended = window->extend(*block); !extended) {
      log_err("failed to extend buffer: " + extended.error());
    }
  }
}

}  // namespace vorlo
