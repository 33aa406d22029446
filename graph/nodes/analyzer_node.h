#pragma once
// The analyzer node: keeps a sliding window of an input node's newest frames
// and analyses it on a thread of its own about every 16 ms, broadcasting each
// result.

#include <memory>
#include <string>

#include "analysis/analyzer.h"
#include "audio_analysis.pb.h"
#include "graph/nodes/input_node.h"
#include "graph/nodes/node_sender.h"

namespace vorlo {

// Item of an analyzer node's channel: the result or the analysis error, and
// the result's encoding, made once on the analysis thread for every viewer
// that receives it (the analyzers leave `index` 0, so it is not on the wire).
struct AnalysisItem : Result<proto::audio::analysis::AudioAnalysisResult, AudioAnalysisError> {
  using Result::Result;
  std::string encoded;  // empty for an error
};

class AudioAnalyzerNode {
 public:
  // Results a subscriber may fall behind before it is told it lagged.
  static constexpr std::size_t kResultCapacity = 3;

  // Subscribes to `input`. Always succeeds.
  static Result<std::shared_ptr<AudioAnalyzerNode>, std::string> create(
      const AudioInputNode& input, std::unique_ptr<Analyzer> analyzer);
  // A node that is dropped stops.
  ~AudioAnalyzerNode();

  // The algorithm's descriptor with `input` set to the input node's descriptor.
  proto::grpc::AudioAnalyzerDescriptor descriptor() const;
  // Starts the window filler on the runtime and the analysis loop on the
  // node's thread (once). Always succeeds; failures are reported on standard error.
  void start();
  // Ends the analysis and closes the result channel, so every subscriber
  // ends once the analysis thread has finished its current window.
  void stop();
  // Why the node ended on its own (its input stopped); nothing while it runs
  // or once stopped.
  std::optional<std::string> failure() const { return run_->failure(); }
  // A receiver of every result produced from now on; once the node has
  // ended, one that is told at once that the channel closed.
  broadcast::Receiver<AnalysisItem> subscribe() const { return sender_->subscribe(); }
  // The analysis thread's full name; the OS keeps a shortened label.
  std::string thread_name() const;

 private:
  AudioAnalyzerNode(std::unique_ptr<Analyzer> analyzer, broadcast::Receiver<InputBlock> receiver,
                    proto::grpc::AudioInputDescriptor input_descriptor,
                    AudioStreamInfo stream_info);

  // Moved to the analysis thread by start().
  std::unique_ptr<Analyzer> analyzer_;
  // Moved to the window filler by start().
  std::optional<broadcast::Receiver<InputBlock>> receiver_;
  std::shared_ptr<NodeSender<AnalysisItem>> sender_;
  std::shared_ptr<RunSignal> run_;
  proto::grpc::AudioInputDescriptor input_descriptor_;
  proto::grpc::AudioAnalyzerDescriptor analyzer_descriptor_;
  std::size_t window_size_;
  AudioStreamInfo stream_info_;
};

}  // namespace vorlo
