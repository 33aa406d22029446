#pragma once
// The sound-device layer over libasound: the host, its devices, their default
// configurations, and capture and playback streams that run on threads of
// their own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "recorder/sample_conversion.h"

typedef struct _snd_pcm snd_pcm_t;

namespace vorlo::alsa {

inline constexpr const char* kHostName = "ALSA";
// Backend name in descriptors, the same for capture and playback.
inline constexpr const char* kBackendName = "alsa";

enum class Direction { Capture, Playback };

// What a stream is opened with.
struct DeviceConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

struct Device {
  std::string name;
  // Set for a source of a PulseAudio-compatible sound server: it is opened
  // through ALSA's pulse plugin, in this configuration (the source's own rate).
  std::optional<DeviceConfig> pulse_source = std::nullopt;
};

// A device of the host as its configuration announces it.
struct DeviceHint {
  std::optional<std::string> name;  // none where it cannot be read
  std::string description;          // what a person reads, one line
};

// The host's devices that support `direction`, in the host's order.
std::vector<DeviceHint> device_hints(Direction direction);

// Names of the host's devices that support `direction`, in the host's order;
// none where a device's name cannot be read.
std::vector<std::optional<std::string>> device_names(Direction direction);

// The host's default device, if it can be opened for `direction`.
std::optional<Device> default_device(Direction direction);

// The configuration a stream on `device` uses unless told otherwise: 32-bit
// float where offered (else signed, else unsigned 16-bit), two channels where
// offered, 44 100 or 48 000 frames per second where offered. A sound-server
// source keeps its own configuration.
Result<DeviceConfig, std::string> default_config(const Device& device, Direction direction);

// Gets every captured buffer, converted to floats by value.
using CaptureCallback = std::function<void(std::vector<float> samples)>;
// Fills a buffer of interleaved float samples to play.
using PlaybackCallback = std::function<void(std::span<float> buffer)>;
// Gets the text of an error that ended the stream.
using ErrorCallback = std::function<void(const std::string& text)>;

// An open PCM with its callbacks. play() starts a thread that moves buffers
// between device and callbacks until the stream fails (on_error is told) or
// is dropped. Dropping takes at most one wait of the device (100 ms), even
// when the device hangs.
class Stream {
 public:
  static Result<std::unique_ptr<Stream>, std::string> build_input(const Device& device,
                                                                  const DeviceConfig& config,
                                                                  CaptureCallback on_data,
                                                                  ErrorCallback on_error);
  // Always 32-bit float samples.
  static Result<std::unique_ptr<Stream>, std::string> build_output(const Device& device,
                                                                   std::uint16_t channels,
                                                                   std::uint32_t sample_rate,
                                                                   PlaybackCallback on_data,
                                                                   ErrorCallback on_error);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  Result<Unit, std::string> play();

 private:
  Stream(snd_pcm_t* pcm, Direction direction, DeviceConfig config, std::size_t period_frames,
         CaptureCallback on_capture, PlaybackCallback on_playback, ErrorCallback on_error);
  void run();
  // False once the device failed.
  bool wait_for_device();
  // Moves one period between device and callback; false once the stream failed.
  bool capture_period(std::vector<unsigned char>& raw);
  bool playback_period(std::vector<float>& buffer);
  // Restarts after an overrun or underrun; reports anything else and gives up.
  bool recover(long error);

  snd_pcm_t* pcm_;
  Direction direction_;
  DeviceConfig config_;
  std::size_t period_frames_;
  CaptureCallback on_capture_;
  PlaybackCallback on_playback_;
  ErrorCallback on_error_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vorlo::alsa
