#pragma once
// The output node: plays the live audio of an input node on a playback device
// with a small fixed latency.

#include <memory>
#include <optional>
#include <string>

#include "recorder/audio_output.h"
#include "graph/nodes/input_node.h"

namespace vorlo {

class AudioOutputNode {
 public:
  // Subscribes to `input` and opens the playback device; fails with the
  // device layer's message.
  static Result<std::shared_ptr<AudioOutputNode>, std::string> create(const AudioInputNode& input,
                                                                     AudioOutputConfig config);
  // A node that is dropped stops.
  ~AudioOutputNode();

  // The playback descriptor with `input` set to the input node's descriptor.
  proto::grpc::AudioOutputDescriptor descriptor() const;
  // Primes the ring with the latency's worth of silence, starts the ring filler
  // on the runtime and playback on the node's thread (once). Always succeeds;
  // failures are reported on standard error.
  void start();
  // Ends playback and the ring filler; the node's thread releases the device
  // and ends shortly after.
  void stop() { run_->stop(); }
  // Why the node ended on its own (playback failed, or its input stopped);
  // nothing while it runs or once stopped.
  std::optional<std::string> failure() const { return run_->failure(); }
  // The playback thread's full name; the OS keeps a shortened label.
  std::string thread_name() const;

 private:
  AudioOutputNode(AudioOutputConfig config, std::shared_ptr<AudioOutput> output,
                  proto::grpc::AudioInputDescriptor input_descriptor,
                  broadcast::Receiver<InputBlock> receiver, AudioStreamInfo input_info);

  AudioOutputConfig config_;
  std::shared_ptr<AudioOutput> output_;
  proto::grpc::AudioInputDescriptor input_descriptor_;
  proto::grpc::AudioOutputDescriptor output_descriptor_;
  // Handed to the ring filler by start().
  std::optional<broadcast::Receiver<InputBlock>> receiver_;
  AudioStreamInfo input_info_;
  std::shared_ptr<RunSignal> run_ = std::make_shared<RunSignal>();
};

}  // namespace vorlo
