#pragma once
// The newest frames of an input, shared between an analyzer node's window
// filler (writer) and its analysis thread (reader).

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/broadcast.h"
#include "graph/nodes/input_block.h"

namespace vorlo {

class SampleWindow {
 public:
  // All zeros until blocks arrive.
  SampleWindow(std::size_t frames, std::size_t channels) : rows_(frames, channels) {}

  // Appends the block's frames and keeps the newest ones. A block with another
  // channel count leaves the window unchanged and fails with the reason.
  Result<Unit, std::string> extend(const SampleMatrix& block);
  SampleMatrix snapshot() const;

 private:
  mutable std::shared_mutex mutex_;
  SampleMatrix rows_;
};

// The window filler: appends every block from `receiver` to `window` until
// `run` ends or the input channel closes (which fails `run`).
boost::asio::awaitable<void> fill_window(broadcast::Receiver<InputBlock> receiver,
                                         std::shared_ptr<SampleWindow> window,
                                         std::shared_ptr<RunSignal> run);

}  // namespace vorlo
