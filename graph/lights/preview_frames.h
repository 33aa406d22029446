#pragma once
// The newest frame of a lights connection, for the viewers that watch it.
// Publishing costs one check while nobody watches; a watcher that is slower
// than the frames only ever sees the newest one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/waiters.h"

namespace vorlo {

class PreviewFrames {
  struct State {
    std::mutex mutex;
    std::vector<std::uint8_t> rgb;
    std::uint64_t version = 0;  // frames published so far
    bool closed = false;
    Waiters waiters;
    std::atomic<std::size_t> watchers{0};
  };

 public:
  struct Frame {
    std::string rgb;
    std::uint64_t version;
  };

  // Counts a watcher for as long as it lives; frames are kept only while one does.
  class Watcher {
   public:
    explicit Watcher(const PreviewFrames& frames) : state_(frames.state_) {
      ++state_->watchers;
      std::lock_guard lock(state_->mutex);
      started_at_ = state_->version;
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher() { --state_->watchers; }

    // The last frame published before this watcher came: frames are kept
    // only while someone watches, so that one may be stale.
    std::uint64_t started_at() const { return started_at_; }

    // Waits for a frame newer than `seen`; nothing once the feed has closed.
    boost::asio::awaitable<std::optional<Frame>> newer_than(std::uint64_t seen) const;

   private:
    std::shared_ptr<State> state_;
    std::uint64_t started_at_ = 0;
  };

  void publish(std::span<const std::uint8_t> rgb);
  // No more frames: watchers are told.
  void close();

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vorlo
