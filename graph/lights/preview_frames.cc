/*
 * A publisher overwrites one shared frame and bumps its version under the mutex; a watcher waits
 * until the version passes what it last saw and copies the frame out.
 */
#include "graph/lights/preview_frames.h"

namespace vorlo {

void PreviewFrames::publish(std::span<const std::uint8_t> rgb) {
  // With nobody watching, the frame is neither copied nor counted, so the version stays where it
  // was.
  if (state_->watchers.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(state_->mutex);
  state_->rgb.assign(rgb.begin(), rgb.end());  // same size every frame: no allocation after the first
  ++state_->version;
  state_->waiters.wake_all();
}

void PreviewFrames::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->waiters.wake_all();
}

boost::asio::awaitable<std::optional<PreviewFrames::Frame>> PreviewFrames::Watcher::newer_than(
    std::uint64_t seen) const {
  // The coroutine holds its own reference to the state for the wait and the copy.
  auto state = state_;
  co_await Waiters::async_wait(
      state, &State::waiters, [s = state.get(), seen] { return s->closed || s->version > seen; }, kWaitToken);
  std::lock_guard lock(state->mutex);
  // Closing wins over a newer frame: once closed, nothing is returned.
  if (state->closed) co_return std::nullopt;
  co_return Frame{std::string(state->rgb.begin(), state->rgb.end()), state->version};
}

}  // namespace vorlo
