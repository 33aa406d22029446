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
  auto& window = rows_.data;
  const std::size_t kept = rows_.frames - std::min(block.frames, rows_.frames);
  const std::size_t taken = rows_.frames - kept;
  // Oldest frames out at the front, the block's newest frames in at the back.
  std::copy(window.end() - static_cast<std::ptrdiff_t>(kept * rows_.channels), window.end(),
            window.begin());
  std::copy(block.data.end() - static_cast<std::ptrdiff_t>(taken * rows_.channels),
            block.data.end(), window.begin() + static_cast<std::ptrdiff_t>(kept * rows_.channels));
  return Unit{};
}

SampleMatrix SampleWindow::snapshot() const {
  std::shared_lock lock(mutex_);
  return rows_;
}

boost::asio::awaitable<void> fill_window(broadcast::Receiver<InputBlock> receiver,
                                         std::shared_ptr<SampleWindow> window,
                                         std::shared_ptr<RunSignal> run) {
  while (auto block = co_await next_block_while(receiver, *run)) {
    if (auto extended = window->extend(*block); !extended) {
      log_err("failed to extend buffer: " + extended.error());
    }
  }
}

}  // namespace vorlo
