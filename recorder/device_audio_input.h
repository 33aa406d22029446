#pragma once
// Capture from an ALSA device.

#include <memory>

#include "recorder/alsa.h"
#include "recorder/audio_input.h"

namespace vorlo {

class DeviceAudioInput final : public AudioInput {
 public:
  // Resolves the capture device and, to be sure playback will work too, the
  // playback device, and reads both default configurations.
  static Result<std::unique_ptr<DeviceAudioInput>, std::string> create(AudioInputConfig config);

  Result<Unit, std::string> stream_from_input(BlockCallback on_block, RunSignal& run) override;
  proto::grpc::AudioInputDescriptor descriptor() const override;
  AudioStreamInfo input_stream_params() const override;

 private:
  DeviceAudioInput(alsa::Device capture, alsa::DeviceConfig capture_config)
      : capture_(std::move(capture)), capture_config_(capture_config) {}

  alsa::Device capture_;
  alsa::DeviceConfig capture_config_;
};

}  // namespace vorlo
