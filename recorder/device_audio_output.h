/*
 * Declares a playback sink that keeps the playback device and both default configurations.
 * input_stream_params reports the capture format the output stream is opened in, and
 * output_stream_params reports the playback device's own format. Objects come only from create,
 * because the constructor is private.
 */
#pragma once
// Playback on an ALSA device, in the format of a capture device.

#include <memory>

#include "recorder/alsa.h"
#include "recorder/audio_output.h"

namespace vorlo {

class DeviceAudioOutput final : public AudioOutput {
 public:
  static Result<std::unique_ptr<DeviceAudioOutput>, std::string> create(AudioOutputConfig config);

  proto::grpc::AudioOutputDescriptor descriptor() const override;
  AudioStreamInfo input_stream_params() const override;
  AudioStreamInfo output_stream_params() const override;
  Result<Unit, std::string> stream_to_output(SampleSource source, RunSignal& run) override;

 private:
  DeviceAudioOutput(alsa::Device playback, alsa::DeviceConfig capture_config,
                    alsa::DeviceConfig playback_config)
      : playback_(std::move(playback)),
        capture_config_(capture_config),
        playback_config_(playback_config) {}

  alsa::Device playback_;
  alsa::DeviceConfig capture_config_;
  alsa::DeviceConfig playback_config_;
};

}  // namespace vorlo
