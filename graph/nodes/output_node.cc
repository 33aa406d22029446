/*
 * Builds a playback node fed by one input node. create subscribes to the input before opening the
 * playback device. start links a detached ring filler coroutine on the shared runtime to a
 * playback thread through a lock-free sample ring. Both sides get the node's run signal, playback
 * and thread failures fail it, and the destructor stops it.
 */
#include "graph/nodes/output_node.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.h"
#include "proto/render.h"
#include "recorder/device_audio_output.h"
#include "graph/nodes/named_thread.h"
#include "graph/nodes/sample_ring.h"
#include "common/runtime.h"

namespace vorlo {

Result<std::shared_ptr<AudioOutputNode>, std::string> AudioOutputNode::create(
    const AudioInputNode& input, AudioOutputConfig config) {
  // The receiver is taken first, so blocks captured while the device opens already reach this
  // node.
  auto receiver = input.connect();
  auto output = DeviceAudioOutput::create(config);
  if (!output) return err(output.error());
  return std::shared_ptr<AudioOutputNode>(
      new AudioOutputNode(std::move(config), std::move(*output), input.descriptor(),
                          std::move(receiver), input.input_stream_params()));
}

AudioOutputNode::AudioOutputNode(AudioOutputConfig config, std::shared_ptr<AudioOutput> output,
                                 proto::grpc::AudioInputDescriptor input_descriptor,
                                 broadcast::Receiver<InputBlock> receiver,
                                 AudioStreamInfo input_info)
    : config_(std::move(config)),
      output_(std::move(output)),
      input_descriptor_(std::move(input_descriptor)),
      output_descriptor_(output_->descriptor()),
      receiver_(std::move(receiver)),
      input_info_(input_info) {}

AudioOutputNode::~AudioOutputNode() { stop(); }

proto::grpc::AudioOutputDescriptor AudioOutputNode::descriptor() const {
  proto::grpc::AudioOutputDescriptor descriptor = output_descriptor_;
  *descriptor.mutable_input() = input_descriptor_;
  return descriptor;
}

std::string AudioOutputNode::thread_name() const {
  return "vorlo audio output " + render(output_descriptor_);
}

void AudioOutputNode::start() {
  // receiver_ is emptied below once handed to the filler, so a second start() returns here.
  if (!receiver_) return;  // already started
  // Example: 20 ms at 48000 Hz is 960 frames; with 2 channels that is 1920 interleaved samples and
  // a ring of 3840.
  const std::size_t latency_samples =
      latency_frames(config_.latency_ms, input_info_.sample_rate) * input_info_.channels;
  const std::size_t capacity = 2 * latency_samples;
  log_out("the ring buffer size is: " + std::to_string(capacity));
  auto ring = std::make_shared<SampleRing>(capacity);
  // Priming with the latency's silence leaves the ring half full, so playback trails the input by
  // about the latency and the filler has room to run ahead.
  for (std::size_t i = 0; i < latency_samples; ++i) ring->push(0.0f);

  boost::asio::co_spawn(runtime_executor(), fill_ring(std::move(*receiver_), ring, run_),
                        boost::asio::detached);
  receiver_.reset();

  // An empty ring yields no sample instead of making the playback thread wait.
  SampleSource source = [ring]() -> std::optional<float> {
    float sample;
    if (ring->pop(sample)) return sample;
    return std::nullopt;
  };
  const std::string descriptor_text = render(output_descriptor_);
  auto playback = [output = output_, source = std::move(source), run = run_, descriptor_text] {
    if (auto streamed = output->stream_to_output(source, *run); !streamed) {
      log_err("failed to stream to output " + descriptor_text + ": " + streamed.error());
      run->fail(streamed.error());
    }
  };
  if (auto spawned = spawn_named_thread("vorlo output", std::move(playback)); !spawned) {
    const std::string line =
        "failed to launch audio output stream for " + descriptor_text + ": " + spawned.error();
    log_err(line);
    run_->fail(line);
  }
}

}  // namespace vorlo
