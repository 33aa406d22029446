#pragma once
// The newest frames of an input, shared between an analyzer node's window
// filler (writer) and its analysis thread (reader).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/broadcast.h"
#include "graph/nodes/input_block.h"

namespace vorlo {

// The window's frames at one moment, and how many frames it had taken in by
// then: the stream position of its newest frame.
struct WindowSnapshot {
  SampleMatrix samples;
  std::uint64_t stream_position = 0;
};

class SampleWindow {
 public:
  // All zeros until blocks arrive.
  SampleWindow(std::size_t frames, std::size_t channels) : rows_(frames, channels) {}

  // Appends the block's frames and keeps the newest ones. A block with another
  // channel count leaves the window unchanged and fails with the reason.
  Result<Unit, std::string> extend(const SampleMatrix& block);
  WindowSnapshot snapshot() const;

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
