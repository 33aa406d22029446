#pragma once
// One lights connection as its session keeps it: what it drives and from
// which analyzer, how it is doing, its newest frame for viewers, and the
// handle that stops its workers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "graph/lights/preview_frames.h"
#include "remote.pb.h"

namespace vorlo {

class LightsConnection {
 public:
  LightsConnection(std::string target, proto::grpc::AudioAnalyzerDescriptor analyzer,
                   proto::grpc::LightsEffect effect, std::uint32_t pixel_count);

  const std::string& target() const { return target_; }
  proto::grpc::LightsInfo info() const;
  PreviewFrames& preview() { return preview_; }

  // Runs `hook` when the connection is stopped (at once when it already is).
  void on_stop(std::function<void()> hook);
  // Asks the workers to end; they send their last frame and let go of their
  // socket or port, then the connection counts as finished.
  void stop();
  bool stop_requested() const { return stop_requested_.load(); }
  // Blocks until the workers have ended, at most `timeout`. True when they had.
  bool wait_finished(std::chrono::milliseconds timeout) const;

  // For the workers: a frame went out; the preview shows it.
  void frame_sent(std::span<const std::uint8_t> rgb);
  // For the workers: sending failed. True when the connection was not failing before.
  bool failed(std::string reason);
  // For the workers, once they have ended: stopped, or failed for good with `failure`.
  void finish(std::string failure = {});

 private:
  const std::string target_;
  const proto::grpc::AudioAnalyzerDescriptor analyzer_;
  const proto::grpc::LightsEffect effect_;
  const std::uint32_t pixel_count_;
  std::atomic<std::uint64_t> frames_sent_{0};
  std::atomic<bool> stop_requested_{false};
  PreviewFrames preview_;

  mutable std::mutex mutex_;
  mutable std::condition_variable finished_changed_;
  proto::grpc::LightsState state_ = proto::grpc::LIGHTS_STARTING;
  std::string error_;
  bool finished_ = false;
  std::vector<std::function<void()>> stop_hooks_;
};

}  // namespace vorlo
