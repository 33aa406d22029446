// Many viewers of one session in one lean process, so that the client is not
// what limits a load test: grpc++ callback streams over HTTP/2, or gRPC-Web
// streams on one socket thread. bench/load/viewer_load.py drives it:
//
//   viewer_streams --port PORT --token TOKEN --viewers N --transport grpc|grpc-web --seconds S
//
// It listens for DDP lights on a loopback port and prints "lights PORT", joins
// N viewers to the session and prints "ids ID ID ...", waits for a line on
// stdin (the orchestrator has connected the lights and subscribed the viewers),
// prints "window begins", counts for S seconds and prints one JSON report:
// results each viewer got in the window, streams that ended early, the client's
// CPU, and the onsets of light (the first lit item after at least ten dark
// ones, steady clock seconds) at every viewer and on the lights. The lights
// path does not pass the viewers' fan-out, so each viewer onset minus the
// lights onset is what the fan-out adds; both are timed in this one process.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <absl/synchronization/mutex.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "graph/lights/color.h"
#include "tests/support/grpc_client.h"
#include "tests/support/grpc_web_client.h"

namespace asio = boost::asio;
using vorlo::testing::Http2ViewerStream;
using vorlo::testing::MetadataPairs;
using vorlo::testing::ViewerStreamEvents;
using vorlo::testing::WebViewerStream;

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times at which a stream of items turns lit after at least ten dark ones.
class Onsets {
 public:
  void take(bool lit, double at) {
    if (lit && dark_run_ >= 10) times_.push_back(at);
    dark_run_ = lit ? 0 : dark_run_ + 1;
  }
  const std::vector<double>& times() const { return times_; }

 private:
  int dark_run_ = 0;
  std::vector<double> times_;
};

std::string json_numbers(const std::vector<double>& numbers) {
  std::string json = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%.6f", i ? ", " : "", numbers[i]);
    json += number;
  }
  return json + "]";
}

// A DDP display on loopback that only notes when its frames turn lit.
class DdpOnsets {
 public:
  DdpOnsets() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const timeval poll{0, 100'000};
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll) != 0) {
      throw std::runtime_error("cannot listen for DDP");
    }
    port_ = ntohs(address.sin_port);
    reader_ = std::thread([this] { read(); });
  }
  ~DdpOnsets() {
    stopping_ = true;
    reader_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  void start_counting() { counting_ = true; }
  void stop_counting() { counting_ = false; }
  std::vector<double> onsets() const {
    std::lock_guard lock(mutex_);
    return onsets_.times();
  }

 private:
  static constexpr std::size_t kHeader = 10;  // DDP header without time code
  static constexpr unsigned char kPush = 0x01;

  void read() {
    unsigned char datagram[1500];
    while (!stopping_) {
      const auto size = ::recv(fd_, datagram, sizeof datagram, 0);
      if (size < static_cast<ssize_t>(kHeader) || !(datagram[0] & kPush) || !counting_) continue;
      const double at = now_seconds();
      bool lit = false;
      for (auto i = kHeader; i < static_cast<std::size_t>(size); ++i) lit = lit || datagram[i] != 0;
      std::lock_guard lock(mutex_);
      onsets_.take(lit, at);
    }
  }

  int fd_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> counting_{false};
  mutable std::mutex mutex_;
  Onsets onsets_;
  std::thread reader_;
};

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
      assigned_.notify_all();  // a stream refused before its assignment ends the wait at once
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
    return onsets_.times();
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
    // Lit exactly when the lights' level effect lights up for this result.
    const auto& spectral = update.analysis_result().spectral();
    const std::span<const float> bands(spectral.bands().data(), spectral.bands_size());
    const auto color = vorlo::color_from_spectrum(bands, spectral.peak());
    onsets_.take(color.red != 0 || color.green != 0 || color.blue != 0, at);
  }

  mutable std::mutex mutex_;
  std::condition_variable assigned_;
  std::string instance_id_;
  bool ended_ = false;
  bool counting_ = false;
  std::uint64_t results_ = 0;
  Onsets onsets_;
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

void print_report(const Options& options, const std::vector<std::unique_ptr<ViewerTally>>& tallies,
                  const DdpOnsets& lights, double window, double client_cpu) {
  std::string json = "{\"transport\": \"" + std::string(options.grpc_web ? "grpc-web" : "grpc") +
                     "\", \"window\": " + std::to_string(window) +
                     ", \"client_cores\": " + std::to_string(client_cpu / window) + ", \"results\": [";
  int ended = 0;
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    json += (i ? ", " : "") + std::to_string(tallies[i]->results());
    ended += tallies[i]->ended() ? 1 : 0;
  }
  json += "], \"ended\": " + std::to_string(ended) + ", \"light_onsets\": " + json_numbers(lights.onsets()) +
          ", \"onsets\": [";
  for (std::size_t i = 0; i < tallies.size(); ++i) json += (i ? ", " : "") + json_numbers(tallies[i]->onsets());
  std::cout << json << "]}" << std::endl;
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

  DdpOnsets lights;
  std::cout << "lights " << lights.port() << std::endl;

  asio::io_context web_io;
  auto keep_running = asio::make_work_guard(web_io);
  std::thread web_thread([&web_io] { web_io.run(); });
  // On an error the thread is stopped and joined, so the error is reported
  // rather than ending the process in std::terminate.
  struct JoinOnError {
    asio::io_context& io;
    std::thread& thread;
    ~JoinOnError() {
      if (!thread.joinable()) return;
      io.stop();
      thread.join();
    }
  } join_on_error{web_io, web_thread};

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
  lights.start_counting();
  std::cout << "window begins" << std::endl;
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  for (auto& tally : tallies) tally->stop_counting();
  lights.stop_counting();
  const double window = now_seconds() - began, cpu = process_cpu_seconds() - cpu_before;
  print_report(options, tallies, lights, window, cpu);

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
