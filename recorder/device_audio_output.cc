/*
 * Plays samples pulled from a caller's source on the configured ALSA playback device, in the
 * capture device's rate and channel count. create resolves both devices and reads both default
 * configurations, but keeps only the playback device. stream_to_output opens an output stream
 * whose callback fills each buffer from the source. It writes silence and logs wherever the source
 * has no sample, then parks the calling thread for ever so the stream keeps running.
 */
#include "recorder/device_audio_output.h"


#include "common/log.h"
#include "common/log_repeats.h"
#include "recorder/device_descriptor.h"
#include "recorder/device_resolution.h"
#include "recorder/run_forever.h"
#include "recorder/sample_conversion.h"

namespace vorlo {

Result<std::unique_ptr<DeviceAudioOutput>, std::string> DeviceAudioOutput::create(
    AudioOutputConfig config) {
  auto capture = resolve_device(config.input_device, alsa::Direction::Capture, kInputNotFound);
  if (!capture) return err(capture.error());
  // Both names are resolved before either configuration is read, so a missing device is reported
  // before any configuration failure.
  auto playback = resolve_device(config.output_device, alsa::Direction::Playback, kOutputNotFound);
  if (!playback) return err(playback.error());
  auto capture_config = alsa::default_config(*capture, alsa::Direction::Capture);
  if (!capture_config) return err(capture_config.error());
  auto playback_config = alsa::default_config(*playback, alsa::Direction::Playback);
  if (!playback_config) return err(playback_config.error());
  return std::unique_ptr<DeviceAudioOutput>(
      new DeviceAudioOutput(std::move(*playback), *capture_config, *playback_config));
}

proto::grpc::AudioOutputDescriptor DeviceAudioOutput::descriptor() const {
  return describe_device<proto::grpc::AudioOutputDescriptor>(playback_);
}

AudioStreamInfo DeviceAudioOutput::input_stream_params() const {
  return {capture_config_.sample_rate, capture_config_.channels};
}

AudioStreamInfo DeviceAudioOutput::output_stream_params() const {
  return {playback_config_.sample_rate, playback_config_.channels};
}

Result<Unit, std::string> DeviceAudioOutput::stream_to_output(SampleSource source) {
  // The source moves into the callback the stream invokes; fill_from_source returns true if any
  // slot was filled with 0.0, which is then reported through log_err_collapsed.
  auto on_buffer = [source = std::move(source)](std::span<float> buffer) {
    if (fill_from_source(buffer, source)) {
      log_err_collapsed("input stream fell behind: try increasing latency");
    }
  };
  // Output errors are only logged: nothing stops the stream or reaches the caller.
  auto on_error = [](const std::string& text) {
    log_err("an error occurred on output stream: " + text);
  };
  // The stream is opened with capture_config_'s channels and rate, not playback_config_'s, so the
  // samples play in the input's format.
  auto stream = alsa::Stream::build_output(playback_, capture_config_.channels,
                                           capture_config_.sample_rate, std::move(on_buffer),
                                           on_error);
  if (!stream) return err(stream.error());
  if (auto started = (*stream)->play(); !started) return err(started.error());
  // Never returns; the stream object stays on this stack for the life of the process.
  keep_thread_forever();
}

}  // namespace vorlo
