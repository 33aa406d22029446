/*
 * Runs an analyzer node: start() moves the input receiver into a runtime task that fills a shared
 * sample window, and moves the analyzer into a named thread that every 16 ms copies the window,
 * analyses it and broadcasts the result or error. The node, the fill task and the thread share the
 * run signal; the node and the thread share the sender. stop() ends the run and closes the
 * channel, and the thread closes it again when its loop ends. Before start() the node holds the
 * analyzer and receiver; afterwards both are gone, which is what marks it started.
 */
#include "graph/nodes/analyzer_node.h"

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.h"
#include "common/log_repeats.h"
#include "proto/render.h"
#include "graph/nodes/named_thread.h"
#include "graph/nodes/sample_window.h"
#include "common/runtime.h"

namespace vorlo {
namespace {

constexpr auto kAnalysisPeriod = std::chrono::milliseconds(16);

// Analyses the window at a fixed pace, whether or not new blocks arrived,
// until the node ends.
void analyse_until_ended(Analyzer& analyzer, const SampleWindow& window,
                         broadcast::Sender<AnalysisItem>& sender, const RunSignal& run,
                         const std::string& descriptor_text) {
  // The thread's own copy, brought up to date from the window on every tick.
  WindowCopy copy;
  // wait_for returns true once the run has ended, so a stop is noticed within one period.
  while (!run.wait_for(kAnalysisPeriod)) {
    window.copy_to(copy);
    auto analysed = analyzer.analyze_window(copy.ring(), copy.stream_position);
    AnalysisItem item = analysed.ok() ? AnalysisItem(std::move(analysed).value())
                                      : err(AudioAnalysisError{analysed.error()});
    // Encoding once here spares every subscriber its own serialisation; an error keeps an empty
    // encoding.
    if (item.ok()) item.encoded = item->SerializeAsString();
    if (auto sent = sender.send(std::move(item)); !sent) {
      log_err_collapsed("failed to send analysis result of " + descriptor_text + ": " + sent.error());
    }
  }
}

}  // namespace

Result<std::shared_ptr<AudioAnalyzerNode>, std::string> AudioAnalyzerNode::create(
    const AudioInputNode& input, std::unique_ptr<Analyzer> analyzer) {
  auto receiver = input.connect();
  return std::shared_ptr<AudioAnalyzerNode>(new AudioAnalyzerNode(
      std::move(analyzer), std::move(receiver), input.descriptor(), input.input_stream_params()));
}

// analyzer_descriptor_ and window_size_ are read through analyzer_, which is set first only
// because it is declared first; reordering the members would read it before it is set.
AudioAnalyzerNode::AudioAnalyzerNode(std::unique_ptr<Analyzer> analyzer,
                                     broadcast::Receiver<InputBlock> receiver,
                                     proto::grpc::AudioInputDescriptor input_descriptor,
                                     AudioStreamInfo stream_info)
    : analyzer_(std::move(analyzer)),
      receiver_(std::move(receiver)),
      sender_(std::make_shared<NodeSender<AnalysisItem>>(kResultCapacity)),
      run_(std::make_shared<RunSignal>()),
      input_descriptor_(std::move(input_descriptor)),
      analyzer_descriptor_(analyzer_->descriptor()),
      window_size_(analyzer_->window_size()),
      stream_info_(stream_info) {}

AudioAnalyzerNode::~AudioAnalyzerNode() { stop(); }

proto::grpc::AudioAnalyzerDescriptor AudioAnalyzerNode::descriptor() const {
  proto::grpc::AudioAnalyzerDescriptor descriptor = analyzer_descriptor_;
  *descriptor.mutable_input() = input_descriptor_;
  return descriptor;
}

std::string AudioAnalyzerNode::thread_name() const {
  return "vorlo audio analyzer " + render(analyzer_descriptor_);
}

void AudioAnalyzerNode::start() {
  if (!receiver_) return;  // already started
  auto worker_sender = sender_->clone();
  // A sender that cannot be cloned means stop() already closed the channel; the receiver is then
  // kept and nothing runs.
  if (!worker_sender) return;  // stopped before it started
  auto window = std::make_shared<SampleWindow>(window_size_, stream_info_.channels);
  boost::asio::co_spawn(runtime_executor(), fill_window(std::move(*receiver_), window, run_),
                        boost::asio::detached);
  // Emptying receiver_ makes a second start() return at once.
  receiver_.reset();

  const std::string descriptor_text = render(analyzer_descriptor_);
  // std::function needs a copyable body: the analyzer travels in a shared handle.
  // The thread's sender goes with it: the channel closes when analysis ends.
  auto analysis = [analyzer = std::shared_ptr<Analyzer>(std::move(analyzer_)), window,
                   sender = std::move(*worker_sender), node_sender = sender_, run = run_,
                   descriptor_text]() mutable {
    analyse_until_ended(*analyzer, *window, sender, *run, descriptor_text);
    // Closing after the loop lets subscribers see the channel close even when the run ended
    // without stop().
    node_sender->close();
  };
  if (auto spawned = spawn_named_thread("vorlo analyzer", std::move(analysis)); !spawned) {
    const std::string line =
        "failed to launch audio analyzer thread for " + descriptor_text + ": " + spawned.error();
    log_err(line);
    // The line is recorded on the run signal that the filler task also holds.
    run_->fail(line);
  }
}

void AudioAnalyzerNode::stop() {
  run_->stop();
  sender_->close();
}

}  // namespace vorlo
