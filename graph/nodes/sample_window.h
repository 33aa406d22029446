#pragma once
// The newest frames of an input, shared between an analyzer node's window
// filler (writer) and its analysis thread (reader).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "analysis/ring_window.h"
#include "common/broadcast.h"
#include "graph/nodes/input_block.h"

namespace vorlo {

// The analysis thread's own copy of a window, in the window's ring order
// (frame p of the stream in row p mod frames), with how many frames the
// window had taken in: the stream position of its newest frame.
struct WindowCopy {
  SampleMatrix rows;
  std::uint64_t stream_position = 0;

  RingWindow ring() const {
    return {rows, rows.frames > 0 ? static_cast<std::size_t>(stream_position % rows.frames) : 0};
  }
};

class SampleWindow {
 public:
  // All zeros until blocks arrive.
  SampleWindow(std::size_t frames, std::size_t channels) : rows_(frames, channels) {}

  // Appends the block's frames and keeps the newest ones. A block with another
  // channel count leaves the window unchanged and fails with the reason.
  Result<Unit, std::string> extend(const SampleMatrix& block);
  // Brings `copy` up to date, copying only the frames it lacks.
  void copy_to(WindowCopy& copy) const;

 private:
  mutable std::shared_mutex mutex_;
  SampleMatrix rows_;  // a ring of frames, see extend()
  std::uint64_t frames_taken_ = 0;
};

// The window filler: appends every block from `receiver` to `window` until the
// input channel closes.
boost::asio::awaitable<void> fill_window(broadcast::Receiver<InputBlock> receiver,
                                         std::shared_ptr<SampleWindow> window);

}  // namespace vorlo
