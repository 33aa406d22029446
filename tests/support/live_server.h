#pragma once
// The server's gRPC front on a spare loopback port inside the test process,
// with the shutdown signal in the test's hand.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/watch.h"
#include "src/config.h"

namespace vorlo::testing {

class LiveServer {
 public:
  explicit LiveServer(Config config = {});
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  unsigned short port() const { return port_; }

  // Signals shutdown, as Server.stop does.
  void stop() { shutdown_->send(true); }
  // True once the front has drained within `timeout`.
  bool drained_within(std::chrono::seconds timeout);

 private:
  std::optional<Watch<bool>::Sender> shutdown_;
  unsigned short port_ = 0;
  std::future<void> served_;
};

}  // namespace vorlo::testing
