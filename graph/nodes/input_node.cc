/*
 * Opens a capture device, wraps it in a node, and on start runs the device's streaming loop on a
 * detached named thread. Each captured block or capture error goes through a callback that turns
 * it into an InputBlock and sends it on the node's broadcast channel. Consumers read it there
 * through receivers from connect(). The capture thread holds its own shared reference to the
 * device, so the device outlives the node object while the thread runs.
 */
#include "graph/nodes/input_node.h"

#include "common/log.h"
#include "common/log_repeats.h"
#include "proto/render.h"
#include "recorder/device_audio_input.h"
#include "graph/nodes/named_thread.h"

namespace vorlo {
namespace {

// A receiver is only handed out by connect(), so the channel starts with the sender alone.
broadcast::Sender<InputBlock> sender_only(std::size_t capacity) {
  return broadcast::channel<InputBlock>(capacity).first;
}

BlockCallback broadcasting(broadcast::Sender<InputBlock> sender, std::string descriptor_text) {
  return [sender = std::move(sender), descriptor_text = std::move(descriptor_text)](
             Result<SampleMatrix, std::string> block, std::uint32_t sample_rate,
             std::uint16_t channels) mutable {
    // A capture error arrives as plain text; it becomes an AudioError of kind Unknown carrying
    // that text, so consumers see one error type.
    InputBlock item{block.ok() ? Result<SampleMatrix, AudioError>(std::move(block).value())
                               : err(AudioError{AudioError::Kind::Unknown, block.error()}),
                    sample_rate, channels};
    if (auto sent = sender.send(std::move(item)); !sent) {
      // A failed send is logged and the block dropped; capture carries on.
      log_err_collapsed("failed to send input samples of " + descriptor_text + ": " + sent.error());
    }
  };
}

}  // namespace

Result<std::shared_ptr<AudioInputNode>, std::string> AudioInputNode::create(
    AudioInputConfig config) {
  auto input = DeviceAudioInput::create(std::move(config));
  if (!input) return err(input.error());
  std::shared_ptr<AudioInput> shared = std::move(*input);
  // Descriptor and stream parameters are read while shared is still set: it is moved in the
  // constructor call below, and argument evaluation order is unspecified.
  auto descriptor = shared->descriptor();
  auto stream_info = shared->input_stream_params();
  return std::shared_ptr<AudioInputNode>(
      new AudioInputNode(std::move(shared), std::move(descriptor), stream_info));
}

AudioInputNode::AudioInputNode(std::shared_ptr<AudioInput> input,
                               proto::grpc::AudioInputDescriptor descriptor,
                               AudioStreamInfo stream_info)
    : input_(std::move(input)),
      descriptor_(std::move(descriptor)),
      stream_info_(stream_info),
      sender_(sender_only(stream_info.sample_rate)) {}

std::string AudioInputNode::thread_name() const {
  return "vorlo input " + render(descriptor_) + " recorder";
}

void AudioInputNode::start() {
  const std::string descriptor_text = render(descriptor_);
  auto capture = [input = input_, on_block = broadcasting(sender_, descriptor_text),
                  descriptor_text] {
    if (auto streamed = input->stream_from_input(on_block); !streamed) {
      log_err("failed to stream input " + descriptor_text + ": " + streamed.error());
    }
  };
  if (auto spawned = spawn_named_thread("vorlo input", std::move(capture)); !spawned) {
    log_err("failed to launch audio input recorder thread for " + descriptor_text + ": " +
            spawned.error());
  }
  log_out("started");
}

}  // namespace vorlo
