// Viewers come and go on a live server while results flow, and shutdown is
// signalled in the middle of it. Each viewer's events (results, heartbeats,
// shutdown, its stream going away, a reconnect) meet in its viewer task; under
// the thread sanitizer this is where their races show.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "remote.pb.h"
#include "tests/support/captured_output.h"
#include "tests/support/grpc_client.h"
#include "tests/support/grpc_web_client.h"
#include "tests/support/live_server.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vorlo::testing::Http2ViewerStream;
using vorlo::testing::MetadataPairs;
using vorlo::testing::ViewerStreamEvents;
using vorlo::testing::WebViewerStream;

// What one viewer stream saw, filled in on the clients' threads.
class Seen {
 public:
  ViewerStreamEvents events() {
    return {.on_update = [this](const proto::grpc::ViewerUpdate& update) { add(update); },
            .on_end = [this](int, const std::string&) { finish(); }};
  }

  // The assignment's instance id, once it came.
  std::optional<std::string> instance_id(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !id_.empty() || ended_; });
    if (id_.empty()) return std::nullopt;
    return id_;
  }
  std::string token() {
    std::lock_guard lock(mutex_);
    return token_;
  }
  void wait_results(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return indices_.size() >= count || ended_; });
  }
  void wait_ended() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
  }
  std::vector<std::uint64_t> indices() {
    std::lock_guard lock(mutex_);
    return indices_;
  }

 private:
  void add(const proto::grpc::ViewerUpdate& update) {
    std::lock_guard lock(mutex_);
    if (update.has_assignment()) {
      token_ = update.assignment().session_token().token();
      id_ = update.assignment().instance_id().id();
    }
    if (update.has_analysis_result()) indices_.push_back(update.analysis_result().index());
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string token_;
  std::string id_;
  std::vector<std::uint64_t> indices_;
  bool ended_ = false;
};

// grpc is not built with the thread sanitizer, so it cannot see grpc's own
// synchronisation and reports every hand-over through it. Under it, every
// client speaks gRPC-Web, which runs through our code alone.
#if defined(__SANITIZE_THREAD__)
constexpr bool kHttp2Clients = false;
#else
constexpr bool kHttp2Clients = true;
#endif

enum class Transport { http2, grpc_web };

Transport pick_transport(int n) { return kHttp2Clients && n % 2 == 0 ? Transport::http2 : Transport::grpc_web; }

// A viewer stream on either transport.
class Viewer {
 public:
  Viewer(const vorlo::testing::LiveServer& server, asio::io_context& web_io, Transport transport,
         const MetadataPairs& metadata)
      : seen_(std::make_unique<Seen>()) {
    if (transport == Transport::grpc_web) {
      web_ = WebViewerStream::start(web_io, {asio::ip::address_v4::loopback(), server.port()}, metadata,
                                    seen_->events());
    } else {
      http2_ = std::make_unique<Http2ViewerStream>(vorlo::testing::own_channel(server.address()), metadata,
                                                   seen_->events());
    }
  }
  ~Viewer() {
    cancel();
    seen_->wait_ended();
    if (http2_) http2_->wait_done();
  }

  void cancel() {
    if (web_) web_->cancel();
    if (http2_) http2_->cancel();
  }
  Seen& seen() { return *seen_; }

 private:
  std::unique_ptr<Seen> seen_;
  std::shared_ptr<WebViewerStream> web_;
  std::unique_ptr<Http2ViewerStream> http2_;
};

// Unary calls of one session, over gRPC-Web. Calls made once the server was
// told to stop may be refused.
class Controller {
 public:
  Controller(const vorlo::testing::LiveServer& server, std::string token, const std::atomic<bool>& server_stopped)
      : server_{asio::ip::address_v4::loopback(), server.port()},
        token_(std::move(token)),
        server_stopped_(server_stopped) {}

  template <typename Answer>
  Answer call(const std::string& method, const google::protobuf::Message& request) {
    auto answer = vorlo::testing::call_unary_web(server_, "/proto.grpc.RemoteController/" + method,
                                                 request.SerializeAsString(),
                                                 {{"session-token", token_}, {"instance-id", "controller"}});
    EXPECT_TRUE(answer.code == 0 || server_stopped_) << method << ": " << answer.message;
    Answer parsed;
    parsed.ParseFromString(answer.body);
    return parsed;
  }

  void subscribe(const std::string& viewer, const proto::grpc::AudioAnalyzerDescriptor& analyzer) {
    proto::grpc::SubscribeToAudioAnalyzerRequest request;
    request.mutable_instance_id()->set_id(viewer);
    *request.mutable_audio_analyzer_descriptor() = analyzer;
    call<proto::grpc::InstanceSubscriptions>("SubscribeToAudioAnalyzer", request);
  }

  void disconnect_viewer(const std::string& viewer) {
    vorlo::testing::call_unary_web(server_, "/proto.grpc.RemoteViewer/Disconnect",
                                   proto::grpc::ViewerDisconnectRequest().SerializeAsString(),
                                   {{"session-token", token_}, {"instance-id", viewer}});
  }

 private:
  asio::ip::tcp::endpoint server_;
  std::string token_;
  const std::atomic<bool>& server_stopped_;
};

std::size_t count_lines(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// One churning client: viewers that connect, get subscribed, take a few
// results and leave in one of three ways.
void churn(const vorlo::testing::LiveServer& server, asio::io_context& web_io, Controller& controller,
           const std::string& token, const proto::grpc::AudioAnalyzerDescriptor& analyzer, int worker,
           const std::atomic<bool>& server_stopped, const std::atomic<bool>& stop) {
  for (int round = 0; !stop; ++round) {
    const int pick = round + worker;
    Viewer viewer(server, web_io, pick_transport(pick), {{"session-token", token}});
    auto id = viewer.seen().instance_id(5s);
    if (!id) {
      // A stopped server takes no new connections.
      EXPECT_TRUE(server_stopped) << "no assignment";
      return;
    }
    controller.subscribe(*id, analyzer);
    if (round % 3 == 0) controller.subscribe(*id, analyzer);
    viewer.seen().wait_results(2, 500ms);
    switch (round % 3) {
      case 0:  // the tab closes
        break;
      case 1:  // the viewer says goodbye first
        controller.disconnect_viewer(*id);
        break;
      case 2: {  // the viewer reloads: a second stream takes over the record
        Viewer again(server, web_io, pick_transport(pick + 1), {{"session-token", token}, {"instance-id", *id}});
        again.seen().wait_results(2, 500ms);
        break;
      }
    }
  }
}

TEST(ViewerChurn, ViewersComeAndGoWhileResultsFlowAndShutdownIsSignalled) {
  vorlo::testing::CapturedOutput output;
  asio::io_context web_io;
  auto work = asio::make_work_guard(web_io);
  std::thread web_thread([&web_io] { web_io.run(); });
  {
    vorlo::testing::LiveServer server;
    // Two viewers stay for the whole run.
    std::vector<std::unique_ptr<Viewer>> steady;
    steady.push_back(std::make_unique<Viewer>(server, web_io, pick_transport(0), MetadataPairs{}));
    auto first_id = steady[0]->seen().instance_id(5s);
    ASSERT_TRUE(first_id.has_value());
    const std::string token = steady[0]->seen().token();
    steady.push_back(
        std::make_unique<Viewer>(server, web_io, pick_transport(1), MetadataPairs{{"session-token", token}}));
    auto second_id = steady[1]->seen().instance_id(5s);
    ASSERT_TRUE(second_id.has_value());

    std::atomic<bool> server_stopped = false;
    Controller controller(server, token, server_stopped);
    auto input = controller.call<proto::grpc::AudioInputStream>("AddAudioInputStream",
                                                                 proto::grpc::AddAudioInputStreamRequest());
    proto::grpc::AddAudioAnalyzerRequest add_analyzer;
    *add_analyzer.mutable_input_descriptor() = input.descriptor_field();
    add_analyzer.mutable_analyzer()->mutable_spectral();
    const auto analyzer = controller.call<proto::grpc::AudioAnalyzer>("AddAudioAnalyzer", add_analyzer).descriptor_field();
    add_analyzer.mutable_analyzer()->mutable_bpm();
    const auto bpm = controller.call<proto::grpc::AudioAnalyzer>("AddAudioAnalyzer", add_analyzer).descriptor_field();
    // Four streams of results into each steady viewer keep its inbox busy.
    for (const auto* id : {&*first_id, &*second_id}) {
      for (const auto* subscribed : {&analyzer, &analyzer, &bpm, &bpm}) controller.subscribe(*id, *subscribed);
    }
    for (auto& viewer : steady) viewer->seen().wait_results(20, 10s);

    std::atomic<bool> stop_churning = false;
    std::vector<std::thread> churners;
    for (int worker = 0; worker < 3; ++worker) {
      churners.emplace_back(
          [&, worker] { churn(server, web_io, controller, token, analyzer, worker, server_stopped, stop_churning); });
    }
    std::this_thread::sleep_for(4s);
    server_stopped = true;
    server.stop();
    std::this_thread::sleep_for(1s);
    stop_churning = true;
    for (auto& churner : churners) churner.join();

    // Up to shutdown results kept reaching the steady viewers.
    for (auto& viewer : steady) EXPECT_GT(viewer->seen().indices().size(), 100u);
    steady.clear();
    EXPECT_TRUE(server.drained_within(30s)) << "open streams kept the server from draining";
  }
  work.reset();
  web_thread.join();

  // Every viewer task saw the shutdown, once, and nothing else ended one.
  const std::string out = output.out();
  // The capture holds what failed so far too.
  if (HasFailure()) std::cerr << out << output.err();
  const std::size_t tasks = count_lines(out, " connected\n");
  EXPECT_GT(tasks, 10u);
  EXPECT_EQ(count_lines(out, "shutdown from open connection\n"), tasks);
}

}  // namespace
