/*
 * Builds a capture source from the configured ALSA devices and runs it. create resolves and checks
 * both the capture and playback devices, but keeps only the capture device and its default
 * configuration. stream_from_input opens an input stream in that configuration and shapes each
 * buffer into a block by its channel count. Stream errors are logged and passed to the caller's
 * RunSignal, and the call blocks until that signal ends.
 */
#include "recorder/device_audio_input.h"

#include "common/log.h"
#include "recorder/device_descriptor.h"
#include "recorder/device_resolution.h"

namespace vorlo {

Result<std::unique_ptr<DeviceAudioInput>, std::string> DeviceAudioInput::create(
    AudioInputConfig config) {
  auto capture = resolve_device(config.input_device, alsa::Direction::Capture, kInputNotFound);
  if (!capture) return err(capture.error());
  auto capture_config = alsa::default_config(*capture, alsa::Direction::Capture);
  if (!capture_config) return err(capture_config.error());
  // The playback device is resolved and its configuration read only so that create fails early;
  // neither is kept.
  auto playback = resolve_device(config.output_device, alsa::Direction::Playback, kOutputNotFound);
  if (!playback) return err(playback.error());
  auto playback_config = alsa::default_config(*playback, alsa::Direction::Playback);
  if (!playback_config) return err(playback_config.error());
  return std::unique_ptr<DeviceAudioInput>(
      new DeviceAudioInput(std::move(*capture), *capture_config));
}

Result<Unit, std::string> DeviceAudioInput::stream_from_input(BlockCallback on_block,
                                                              RunSignal& run) {
  // Copied by value into the sample callback, so the callback carries its own rate and channel
  // count.
  const alsa::DeviceConfig config = capture_config_;
  auto on_samples = [on_block = std::move(on_block), config](std::vector<float> samples) {
    on_block(shape_block(std::move(samples), config.channels), config.sample_rate,
             config.channels);
  };
  // run is captured by reference, so it must outlive the stream; fail keeps only the first reason
  // and does nothing after stop.
  auto on_error = [&run](const std::string& text) {
    const std::string line = "an error occurred on stream: " + text;
    log_err(line);
    run.fail(line);
  };
  auto stream = alsa::Stream::build_input(capture_, config, std::move(on_samples), on_error);
  if (!stream) return err(stream.error());
  // After a successful start, this blocks until run is stopped or failed; the stream object lives
  // until the function returns.
  if (auto started = (*stream)->play(); !started) return err(started.error());
  run.wait();
  return Unit{};
}

proto::grpc::AudioInputDescriptor DeviceAudioInput::descriptor() const {
  return describe_device<proto::grpc::AudioInputDescriptor>(capture_);
}

AudioStreamInfo DeviceAudioInput::input_stream_params() const {
  return {capture_config_.sample_rate, capture_config_.channels};
}

}  // namespace vorlo
