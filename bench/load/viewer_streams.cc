// Many viewers of one session in one lean process, so that the client is not
// what limits a load test: grpc++ callback streams over HTTP/2, or gRPC-Web
// streams on one socket thread. bench/load/viewer_load.py drives it:
//
//   viewer_streams --port PORT --token TOKEN --viewers N --transport grpc|grpc-web --seconds S
//
// It joins N viewers to the session and prints "ids ID ID ...", waits for a
// line on stdin (the orchestrator has subscribed them), prints "window begins",
// counts for S seconds and prints one JSON report: results each viewer got in
// the window, streams that ended early, the client's CPU, and per viewer the
// arrival times (steady clock, seconds) of the results that follow at least ten
// silent ones, so sound-to-viewer delays can be paired with a tone's onsets.

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <absl/synchronization/mutex.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "tests/support/grpc_client.h"
#include "tests/support/grpc_web_client.h"

namespace asio = boost::asio;
using vorlo::testing::Http2ViewerStream;
using vorlo::testing::MetadataPairs;
using vorlo::testing::ViewerStreamEvents;
using vorlo::testing::WebViewerStream;

namespace {

// A result counts as sound when its peak reaches this; onsets follow ten silent ones.
constexpr float kSoundPeak = 0.01f;
constexpr int kSilentRunBeforeOnset = 10;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A thousand viewers need a thousand sockets.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What one viewer saw. Written on the client's threads, read by main.
class ViewerTally {
 public:
  ViewerStreamEvents events() {
    ViewerStreamEvents events;
    events.on_update = [this](const ::proto::grpc::ViewerUpdate& update) { take(update); };
    events.on_end = [this](int, const std::string&) {
      std::lock_guard lock(mutex_);
      ended_ = true;
    };
    return events;
  }

  void wait_for_assignment() {
    std::unique_lock lock(mutex_);
    if (!assigned_.wait_for(lock, std::chrono::seconds(60), [this] { return !instance_id_.empty() || ended_; }) ||
        instance_id_.empty()) {
      throw std::runtime_error("a viewer got no assignment");
    }
  }

  void start_counting() {
    std::lock_guard lock(mutex_);
    counting_ = true;
  }
  void stop_counting() {
    std::lock_guard lock(mutex_);
    counting_ = false;
  }

  std::string instance_id() const {
    std::lock_guard lock(mutex_);
    return instance_id_;
  }
  std::uint64_t results() const {
    std::lock_guard lock(mutex_);
    return results_;
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::vector<double> onsets() const {
    std::lock_guard lock(mutex_);
    return onsets_;
  }

 private:
  void take(const ::proto::grpc::ViewerUpdate& update) {
    const double at = now_seconds();
    std::lock_guard lock(mutex_);
    if (update.has_assignment()) {
      instance_id_ = update.assignment().instance_id().id();
      assigned_.notify_all();
      return;
    }
    if (!update.has_analysis_result() || !counting_) return;
    ++results_;
    const bool sound = update.analysis_result().spectral().peak() >= kSoundPeak;
    if (sound && silent_run_ >= kSilentRunBeforeOnset) onsets_.push_back(at);
    silent_run_ = sound ? 0 : silent_run_ + 1;
  }

  mutable std::mutex mutex_;
  std::condition_variable assigned_;
  std::string instance_id_;
  bool ended_ = false;
  bool counting_ = false;
  std::uint64_t results_ = 0;
  int silent_run_ = 0;
  std::vector<double> onsets_;
};

struct Options {
  int port = 0;
  std::string token;
  int viewers = 100;
  bool grpc_web = false;
  double seconds = 10;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") {
      options.port = std::stoi(value);
    } else if (name == "--token") {
      options.token = value;
    } else if (name == "--viewers") {
      options.viewers = std::stoi(value);
    } else if (name == "--transport") {
      if (value != "grpc" && value != "grpc-web") throw std::invalid_argument("transport: grpc or grpc-web");
      options.grpc_web = value == "grpc-web";
    } else if (name == "--seconds") {
      options.seconds = std::stod(value);
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  if (options.port == 0 || options.token.empty()) throw std::invalid_argument("--port and --token are needed");
  return options;
}

void print_report(const Options& options, const std::vector<std::unique_ptr<ViewerTally>>& tallies, double window,
                  double client_cpu) {
  std::string json = "{\"window\": " + std::to_string(window) + ", \"client_cores\": " +
                     std::to_string(client_cpu / window) + ", \"results\": [";
  int ended = 0;
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    json += (i ? ", " : "") + std::to_string(tallies[i]->results());
    ended += tallies[i]->ended() ? 1 : 0;
  }
  json += "], \"ended\": " + std::to_string(ended) + ", \"onsets\": [";
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    json += i ? ", [" : "[";
    const auto onsets = tallies[i]->onsets();
    for (std::size_t j = 0; j < onsets.size(); ++j) {
      char number[32];
      std::snprintf(number, sizeof number, "%s%.6f", j ? ", " : "", onsets[j]);
      json += number;
    }
    json += "]";
  }
  json += "], \"transport\": \"" + std::string(options.grpc_web ? "grpc-web" : "grpc") + "\"}";
  std::cout << json << std::endl;
}

}  // namespace

int main(int argc, char** argv) try {
  const Options options = parse(argc, argv);
  raise_descriptor_limit();
  // As in the server: Debian's Abseil would run lock-order checks on every lock grpc takes.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  const MetadataPairs metadata{{"session-token", options.token}};
  const asio::ip::tcp::endpoint server{asio::ip::address_v4::loopback(), static_cast<unsigned short>(options.port)};
  const std::string address = "127.0.0.1:" + std::to_string(options.port);

  asio::io_context web_io;
  auto keep_running = asio::make_work_guard(web_io);
  std::thread web_thread([&web_io] { web_io.run(); });

  std::vector<std::unique_ptr<ViewerTally>> tallies;
  std::vector<std::shared_ptr<WebViewerStream>> web_streams;
  std::vector<std::unique_ptr<Http2ViewerStream>> http2_streams;
  for (int i = 0; i < options.viewers; ++i) {
    auto& tally = *tallies.emplace_back(std::make_unique<ViewerTally>());
    if (options.grpc_web) {
      web_streams.push_back(WebViewerStream::start(web_io, server, metadata, tally.events()));
    } else {
      // Each viewer on a connection of its own, as separate browsers would be.
      http2_streams.push_back(
          std::make_unique<Http2ViewerStream>(vorlo::testing::own_channel(address), metadata, tally.events()));
    }
  }
  std::string ids = "ids";
  for (auto& tally : tallies) {
    tally->wait_for_assignment();
    ids += " " + tally->instance_id();
  }
  std::cout << ids << std::endl;

  std::string go;
  std::getline(std::cin, go);
  const double cpu_before = process_cpu_seconds(), began = now_seconds();
  for (auto& tally : tallies) tally->start_counting();
  std::cout << "window begins" << std::endl;
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  for (auto& tally : tallies) tally->stop_counting();
  const double window = now_seconds() - began, cpu = process_cpu_seconds() - cpu_before;
  print_report(options, tallies, window, cpu);

  for (auto& stream : web_streams) stream->cancel();
  for (auto& stream : http2_streams) stream->cancel();
  for (auto& stream : http2_streams) stream->wait_done();
  keep_running.reset();
  web_thread.join();
  return 0;
} catch (const std::exception& error) {
  std::cerr << "viewer_streams: " << error.what() << std::endl;
  return 2;
}
