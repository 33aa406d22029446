/*
 * Holds one connection's fixed description and its changing status. Workers report sent frames,
 * failures and the final finish under one mutex. stop() runs the registered hooks once, and
 * wait_finished sleeps on finished_. The frame counter and the stop flag are atomics read without
 * the lock.
 */
#include "graph/lights/lights_connection.h"

#include <utility>

namespace vorlo {

LightsConnection::LightsConnection(std::string target, proto::grpc::AudioAnalyzerDescriptor analyzer,
                                   proto::grpc::LightsEffect effect, std::uint32_t pixel_count)
    : target_(std::move(target)), analyzer_(std::move(analyzer)), effect_(effect), pixel_count_(pixel_count) {}

proto::grpc::LightsInfo LightsConnection::info() const {
  proto::grpc::LightsInfo info;
  info.set_target(target_);
  *info.mutable_analyzer() = analyzer_;
  info.set_effect(effect_);
  info.set_pixel_count(pixel_count_);
  // The counter is atomic and read before locking; only state and error need the mutex.
  info.set_frames_sent(frames_sent_.load());
  std::lock_guard lock(mutex_);
  info.set_state(state_);
  info.set_error(error_);
  return info;
}

void LightsConnection::on_stop(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!stop_requested_) {
      stop_hooks_.push_back(std::move(hook));
      return;
    }
  }
  // The hook runs outside the lock, so it may call back into this connection without blocking on
  // mutex_.
  hook();
}

void LightsConnection::stop() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    // Setting the flag under the lock makes only the first stop take the hooks. Later calls return
    // at once, and any later on_stop runs its hook itself.
    if (stop_requested_.exchange(true)) return;
    hooks.swap(stop_hooks_);
  }
  for (auto& hook : hooks) hook();
}

bool LightsConnection::wait_finished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return finished_changed_.wait_for(lock, timeout, [this] { return finished_; });
}

void LightsConnection::frame_sent(std::span<const std::uint8_t> rgb) {
  frames_sent_.fetch_add(1, std::memory_order_relaxed);
  preview_.publish(rgb);
  std::lock_guard lock(mutex_);
  // Once finished, a late frame report must not turn STOPPED or FAILED back into RUNNING.
  if (finished_) return;
  state_ = proto::grpc::LIGHTS_RUNNING;
  error_.clear();
}

bool LightsConnection::failed(std::string reason) {
  std::lock_guard lock(mutex_);
  // True only on the change into FAILED; a second failure in a row returns false.
  const bool news = state_ != proto::grpc::LIGHTS_FAILED;
  state_ = proto::grpc::LIGHTS_FAILED;
  error_ = std::move(reason);
  return news;
}

void LightsConnection::finish(std::string failure) {
  {
    std::lock_guard lock(mutex_);
    if (failure.empty()) {
      state_ = proto::grpc::LIGHTS_STOPPED;
      error_.clear();
    } else {
      state_ = proto::grpc::LIGHTS_FAILED;
      error_ = std::move(failure);
    }
    finished_ = true;
  }
  // Waiters are woken after unlocking, and only once finished_ is true, so their predicate holds.
  finished_changed_.notify_all();
  preview_.close();
}

}  // namespace vorlo
