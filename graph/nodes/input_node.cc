#include "graph/nodes/input_node.h"

#include "common/log.h"
#include "common/log_repeats.h"
#include "proto/render.h"
#include "recorder/device_audio_input.h"
#include "graph/nodes/named_thread.h"

namespace vorlo {
namespace {

BlockCallback broadcasting(broadcast::Sender<InputBlock> sender, std::string descriptor_text) {
  return [sender = std::move(sender), descriptor_text = std::move(descriptor_text)](
             Result<SampleMatrix, std::string> block, std::uint32_t sample_rate,
             std::uint16_t channels) mutable {
    InputBlock item{block.ok() ? Result<SampleMatrix, AudioError>(std::move(block).value())
                               : err(AudioError{AudioError::Kind::Unknown, block.error()}),
                    sample_rate, channels};
    if (auto sent = sender.send(std::move(item)); !sent) {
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
      sender_(std::make_shared<NodeSender<InputBlock>>(stream_info.sample_rate)),
      run_(std::make_shared<RunSignal>()) {}

AudioInputNode::~AudioInputNode() { stop(); }

std::string AudioInputNode::thread_name() const {
  return "vorlo input " + render(descriptor_) + " recorder";
}

void AudioInputNode::start() {
  if (started_) return;
  started_ = true;
  auto worker_sender = sender_->clone();
  if (!worker_sender) return;  // stopped before it started
  const std::string descriptor_text = render(descriptor_);
  // The thread's senders go with it: the channel closes when capture ends.
  auto capture = [input = input_, on_block = broadcasting(std::move(*worker_sender), descriptor_text),
                  run = run_, sender = sender_, descriptor_text]() mutable {
    if (auto streamed = input->stream_from_input(on_block, *run); !streamed) {
      log_err("failed to stream input " + descriptor_text + ": " + streamed.error());
      run->fail(streamed.error());
    }
    sender->close();
    on_block = nullptr;
  };
  if (auto spawned = spawn_named_thread("vorlo input", std::move(capture)); !spawned) {
    const std::string line =
        "failed to launch audio input recorder thread for " + descriptor_text + ": " + spawned.error();
    log_err(line);
    run_->fail(line);
  }
  log_out("started");
}

void AudioInputNode::stop() {
  run_->stop();
  sender_->close();
}

}  // namespace vorlo
