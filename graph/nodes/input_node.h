#pragma once
// The input node: captures from a sound device on a thread of its own and
// broadcasts every block to the consumers connected to it.

#include <memory>
#include <optional>
#include <string>

#include "graph/nodes/input_block.h"
#include "graph/nodes/node_sender.h"
#include "recorder/audio_input.h"
#include "remote.pb.h"

namespace vorlo {

class AudioInputNode {
 public:
  // Opens the capture device; fails with the device layer's message.
  static Result<std::shared_ptr<AudioInputNode>, std::string> create(AudioInputConfig config);
  // A node that is dropped stops.
  ~AudioInputNode();

  // Starts capture on the node's thread (once). Always succeeds; a thread that
  // cannot be started is reported on standard error. Prints "started".
  void start();
  // Ends capture and closes the node's channel, so every consumer ends. The
  // node's thread releases the device and ends shortly after.
  void stop();
  // Why capture ended on its own (the device failed); nothing while it runs
  // or once stopped.
  std::optional<std::string> failure() const { return run_->failure(); }

  proto::grpc::AudioInputDescriptor descriptor() const { return descriptor_; }
  AudioStreamInfo input_stream_params() const { return stream_info_; }
  // A receiver of every block captured from now on, for one consumer; once
  // the node has ended, one that is told at once that the channel closed.
  broadcast::Receiver<InputBlock> connect() const { return sender_->subscribe(); }
  // The capture thread's full name; the OS keeps a shortened label.
  std::string thread_name() const;

 private:
  AudioInputNode(std::shared_ptr<AudioInput> input, proto::grpc::AudioInputDescriptor descriptor,
                 AudioStreamInfo stream_info);

  std::shared_ptr<AudioInput> input_;
  proto::grpc::AudioInputDescriptor descriptor_;
  AudioStreamInfo stream_info_;
  std::shared_ptr<NodeSender<InputBlock>> sender_;
  std::shared_ptr<RunSignal> run_;
  bool started_ = false;
};

}  // namespace vorlo
