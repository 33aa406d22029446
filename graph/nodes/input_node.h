#pragma once
// The input node: captures from a sound device on a thread of its own and
// broadcasts every block to the consumers connected to it.

#include <memory>
#include <string>

#include "common/broadcast.h"
#include "recorder/audio_input.h"
#include "remote.pb.h"
#include "graph/nodes/input_block.h"

namespace vorlo {

class AudioInputNode {
 public:
  // Opens the capture device; fails with the device layer's message.
  static Result<std::shared_ptr<AudioInputNode>, std::string> create(AudioInputConfig config);

  // Starts capture on the node's thread (once). Always succeeds; a thread that
  // cannot be started is reported on standard error. Prints "started".
  void start();

  proto::grpc::AudioInputDescriptor descriptor() const { return descriptor_; }
  AudioStreamInfo input_stream_params() const { return stream_info_; }
  // A receiver of every block captured from now on, for one consumer.
  broadcast::Receiver<InputBlock> connect() const { return sender_.subscribe(); }
  // The capture thread's full name; the OS keeps a shortened label.
  std::string thread_name() const;

 private:
  AudioInputNode(std::shared_ptr<AudioInput> input, proto::grpc::AudioInputDescriptor descriptor,
                 AudioStreamInfo stream_info);

  std::shared_ptr<AudioInput> input_;
  proto::grpc::AudioInputDescriptor descriptor_;
  AudioStreamInfo stream_info_;
  broadcast::Sender<InputBlock> sender_;
};

}  // namespace vorlo
