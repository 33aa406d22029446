/*
 * Wraps libasound for capture and playback. Devices are listed from the host's name hints and
 * opened without blocking, either by name or through the pulse plugin with an in-memory
 * configuration, then configured with a buffer of four periods. A Stream owns its PCM and, after
 * play(), a thread that loops over wait_for_device, one period of reading or writing, and recover,
 * until the destructor sets stopping_.
 */
#include "recorder/alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace vorlo::alsa {
namespace {

// Periods of about 6 ms keep the pipeline's latency low; four of them make the
// device buffer.
constexpr snd_pcm_uframes_t kPeriodFrames = 256;
// 256 frames are about 5.8 ms at 44 100 frames per second, so a buffer of four periods is about 23
// ms.
constexpr snd_pcm_uframes_t kPeriodsPerBuffer = 4;

// libasound prints its own diagnostics to stderr; this system reports the
// failures it acts on itself.
void ignore_library_message(const char*, int, const char*, int, const char*, ...) {}

// call_once installs the handler only once, even when several threads list or open devices at the
// same time.
void silence_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(ignore_library_message); });
}

snd_pcm_stream_t pcm_stream(Direction direction) {
  return direction == Direction::Capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

snd_pcm_format_t pcm_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return SND_PCM_FORMAT_S16;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

// Bytes of one sample: 4 for float and 2 for both 16-bit formats; capture_period sizes its raw
// buffer with it.
std::size_t sample_bytes(SampleFormat format) { return format == SampleFormat::F32 ? 4 : 2; }

std::string failure(const char* what, long error) {
  return std::string(what) + ": " + snd_strerror(static_cast<int>(error));
}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Every PCM opens without blocking: a busy device fails at once, and a
// stream's thread waits for the device with a timeout, so it can always be
// stopped.
constexpr int kWaitMilliseconds = 100;

struct ConfigDeleter {
  void operator()(snd_config_t* config) const { snd_config_delete(config); }
};
using Config = std::unique_ptr<snd_config_t, ConfigDeleter>;

// A configuration with one PCM, `name`, of the pulse plugin on `source`. Built
// node by node, so no source name is ever parsed as configuration text.
Config pulse_source_config(const char* name, const std::string& source) {
  snd_config_t* top = nullptr;
  snd_config_t* pcms = nullptr;
  snd_config_t* pcm = nullptr;
  snd_config_t* type = nullptr;
  snd_config_t* device = nullptr;
  snd_config_top(&top);
  // The tree is owned from here on, so each early return below deletes top together with the nodes
  // already added to it.
  Config config(top);
  if (snd_config_make_compound(&pcms, "pcm", 0) < 0 || snd_config_add(top, pcms) < 0 ||
      snd_config_make_compound(&pcm, name, 0) < 0 || snd_config_add(pcms, pcm) < 0 ||
      snd_config_imake_string(&type, "type", "pulse") < 0 || snd_config_add(pcm, type) < 0 ||
      snd_config_imake_string(&device, "device", source.c_str()) < 0 ||
      snd_config_add(pcm, device) < 0) {
    return nullptr;
  }
  return config;
}

Result<Pcm, std::string> open_pcm(const Device& device, Direction direction) {
  silence_library_messages();
  snd_pcm_t* pcm = nullptr;
  int e = 0;
  if (device.pulse_source) {
    constexpr const char* kName = "vorlo_source";
    Config config = pulse_source_config(kName, device.name);
    if (!config) return err(std::string("cannot describe the sound server source"));
    // Opens the PCM defined in the in-memory configuration rather than one from the host's global
    // configuration.
    e = snd_pcm_open_lconf(&pcm, kName, pcm_stream(direction), SND_PCM_NONBLOCK, config.get());
  } else {
    e = snd_pcm_open(&pcm, device.name.c_str(), pcm_stream(direction), SND_PCM_NONBLOCK);
  }
  if (e < 0) return err(failure("cannot open device", e));
  return Pcm(pcm);
}

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

Result<HwParams, std::string> all_params(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* raw = nullptr;
  if (int e = snd_pcm_hw_params_malloc(&raw); e < 0) return err(failure("out of memory", e));
  HwParams params(raw);
  if (int e = snd_pcm_hw_params_any(pcm, raw); e < 0) {
    return err(failure("cannot read the device's configurations", e));
  }
  return params;
}

// Sets access, format, channels, rate and the buffer geometry; returns the period size.
Result<snd_pcm_uframes_t, std::string> configure(snd_pcm_t* pcm, Direction direction,
                                                 const DeviceConfig& config) {
  auto params = all_params(pcm);
  if (!params) return err(params.error());
  snd_pcm_hw_params_t* hw = params->get();
  if (int e = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED); e < 0) {
    return err(failure("interleaved access not supported", e));
  }
  if (int e = snd_pcm_hw_params_set_format(pcm, hw, pcm_format(config.format)); e < 0) {
    return err(failure("sample format not supported", e));
  }
  if (int e = snd_pcm_hw_params_set_channels(pcm, hw, config.channels); e < 0) {
    return err(failure("channel count not supported", e));
  }
  if (int e = snd_pcm_hw_params_set_rate(pcm, hw, config.sample_rate, 0); e < 0) {
    return err(failure("sample rate not supported", e));
  }
  // set_period_size_near may change period to the nearest size the device accepts, and the buffer
  // is derived from that value.
  snd_pcm_uframes_t period = kPeriodFrames;
  if (int e = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr); e < 0) {
    return err(failure("cannot set the period size", e));
  }
  // E.g. a period rounded to 240 frames requests a 960-frame buffer; the device may again pick a
  // nearby size.
  snd_pcm_uframes_t buffer = period * kPeriodsPerBuffer;
  if (int e = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer); e < 0) {
    return err(failure("cannot set the buffer size", e));
  }
  if (int e = snd_pcm_hw_params(pcm, hw); e < 0) {
    return err(failure("cannot apply the stream configuration", e));
  }
  // Read back after the parameters are applied, since the device's final period is what the stream
  // loops over and returns.
  snd_pcm_hw_params_get_period_size(hw, &period, nullptr);

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(pcm, sw);
  // The device reports ready only when a full period can be read or written, so snd_pcm_wait does
  // not wake for a few frames.
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  // Playback starts by itself once one period is queued; capture has no threshold set here and is
  // started by play().
  if (direction == Direction::Playback) snd_pcm_sw_params_set_start_threshold(pcm, sw, period);
  if (int e = snd_pcm_sw_params(pcm, sw); e < 0) {
    return err(failure("cannot apply the stream's software parameters", e));
  }
  return period;
}

}  // namespace

// Hint descriptions come as lines ("HDA Intel PCH, ALC892 Analog" then
// "Front speakers"); a listing shows them on one.
std::string one_line(const char* description) {
  std::string text = description != nullptr ? description : "";
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::vector<DeviceHint> device_hints(Direction direction) {
  silence_library_messages();
  std::vector<DeviceHint> devices;
  void** hints = nullptr;
  // -1 asks for the hints of every card; a failure yields an empty list instead of an error.
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
  // A hint whose IOID is Output is playback-only and is skipped for capture, and one whose IOID is
  // Input is skipped for playback.
  const char* unwanted = direction == Direction::Capture ? "Output" : "Input";
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* description = snd_device_name_get_hint(*hint, "DESC");
    char* io = snd_device_name_get_hint(*hint, "IOID");  // absent: both directions
    if (io == nullptr || std::string(io) != unwanted) {
      // A hint without a NAME is kept with an empty optional, so positions still follow the host's
      // order.
      devices.push_back({name ? std::optional<std::string>(name) : std::nullopt, one_line(description)});
    }
    // Each hint string is a heap copy owned by the caller, freed here once copied into the list.
    free(name);
    free(description);
    free(io);
  }
  snd_device_name_free_hint(hints);
  return devices;
}

std::vector<std::optional<std::string>> device_names(Direction direction) {
  std::vector<std::optional<std::string>> names;
  for (auto& hint : device_hints(direction)) names.push_back(std::move(hint.name));
  return names;
}

// The default device counts as present only if it can be opened; the test handle is closed again
// when the Result goes out of scope.
std::optional<Device> default_device(Direction direction) {
  Device device{"default"};
  if (!open_pcm(device, direction)) return std::nullopt;
  return device;
}

Result<DeviceConfig, std::string> default_config(const Device& device, Direction direction) {
  // A sound-server source is not opened; its stored configuration is returned as is.
  if (device.pulse_source) return *device.pulse_source;
  auto pcm = open_pcm(device, direction);
  if (!pcm) return err(pcm.error());
  auto params = all_params(pcm->get());
  if (!params) return err(params.error());
  snd_pcm_t* p = pcm->get();
  snd_pcm_hw_params_t* hw = params->get();

  DeviceConfig config;
  bool have_format = false;
  for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
    // test_format returns 0 for a supported format, and the first match in this order wins.
    if (snd_pcm_hw_params_test_format(p, hw, pcm_format(format)) == 0) {
      config.format = format;
      have_format = true;
      break;
    }
  }
  if (!have_format) return err(std::string("the device offers no f32, i16 or u16 samples"));

  // Two channels unless the device rejects them, then its minimum, e.g. 1 for a mono-only
  // microphone.
  unsigned channels = 2;
  if (snd_pcm_hw_params_test_channels(p, hw, channels) != 0) {
    snd_pcm_hw_params_get_channels_min(hw, &channels);
  }
  if (channels == 0 || channels > UINT16_MAX) {
    return err("unsupported channel count " + std::to_string(channels));
  }
  config.channels = static_cast<std::uint16_t>(channels);

  unsigned rate = 0;
  for (unsigned preferred : {44100u, 48000u}) {
    if (snd_pcm_hw_params_test_rate(p, hw, preferred, 0) == 0) {
      rate = preferred;
      break;
    }
  }
  // With neither preferred rate, the device's highest rate is used, e.g. 96 000 for a device fixed
  // at that rate.
  if (rate == 0) snd_pcm_hw_params_get_rate_max(hw, &rate, nullptr);
  if (rate == 0) return err(std::string("the device reports no sample rate"));
  config.sample_rate = rate;
  return config;
}

Result<std::unique_ptr<Stream>, std::string> Stream::build_input(const Device& device,
                                                                const DeviceConfig& config,
                                                                CaptureCallback on_data,
                                                                ErrorCallback on_error) {
  auto pcm = open_pcm(device, Direction::Capture);
  if (!pcm) return err(pcm.error());
  auto period = configure(pcm->get(), Direction::Capture, config);
  if (!period) return err(period.error());
  // release() hands the PCM to the Stream, whose destructor closes it; the constructor is private,
  // hence new instead of make_unique.
  return std::unique_ptr<Stream>(new Stream(pcm->release(), Direction::Capture, config, *period,
                                            std::move(on_data), nullptr, std::move(on_error)));
}

Result<std::unique_ptr<Stream>, std::string> Stream::build_output(const Device& device,
                                                                 std::uint16_t channels,
                                                                 std::uint32_t sample_rate,
                                                                 PlaybackCallback on_data,
                                                                 ErrorCallback on_error) {
  const DeviceConfig config{channels, sample_rate, SampleFormat::F32};
  auto pcm = open_pcm(device, Direction::Playback);
  if (!pcm) return err(pcm.error());
  auto period = configure(pcm->get(), Direction::Playback, config);
  if (!period) return err(period.error());
  return std::unique_ptr<Stream>(new Stream(pcm->release(), Direction::Playback, config, *period,
                                            nullptr, std::move(on_data), std::move(on_error)));
}

Stream::Stream(snd_pcm_t* pcm, Direction direction, DeviceConfig config,
               std::size_t period_frames, CaptureCallback on_capture,
               PlaybackCallback on_playback, ErrorCallback on_error)
    : pcm_(pcm),
      direction_(direction),
      config_(config),
      period_frames_(period_frames),
      on_capture_(std::move(on_capture)),
      on_playback_(std::move(on_playback)),
      on_error_(std::move(on_error)) {}

Stream::~Stream() {
  // Set before the join, so the thread sees it at its next loop check, at most one 100 ms wait
  // later.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // Closed only after the thread has ended, so the thread never uses a closed handle.
  snd_pcm_close(pcm_);
}

Result<Unit, std::string> Stream::play() {
  if (direction_ == Direction::Capture) {
    if (int e = snd_pcm_start(pcm_); e < 0) return err(failure("cannot start the stream", e));
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return err(std::string("cannot start the stream thread: ") + e.what());
  }
  return Unit{};
}

void Stream::run() {
  std::vector<unsigned char> raw;
  std::vector<float> buffer(period_frames_ * config_.channels);
  while (!stopping_) {
    const bool alive =
        direction_ == Direction::Capture ? capture_period(raw) : playback_period(buffer);
    // A failed period ends the thread; recover has already passed the error to on_error_.
    if (!alive) return;
  }
}

// Waits until the device is ready or the wait times out; false once the
// device failed.
bool Stream::wait_for_device() {
  const int ready = snd_pcm_wait(pcm_, kWaitMilliseconds);
  // snd_pcm_wait gives 0 on timeout and a positive value when ready, both treated as alive; a
  // negative error goes to recover.
  return ready >= 0 || recover(ready);
}

bool Stream::capture_period(std::vector<unsigned char>& raw) {
  if (!wait_for_device()) return false;
  // Everything the device holds is taken at once: ALSA's pulse plugin keeps
  // a partly read fragment of the sound server's shared memory, and a server
  // that dies while one is kept deadlocks the plugin.
  const snd_pcm_sframes_t available = snd_pcm_avail(pcm_);
  if (available < 0) return recover(available);
  // Zero frames after a timeout is not an error; the loop returns to check stopping_.
  if (available == 0) return true;
  // E.g. 512 frames, 2 channels, I16: 512 * 2 * 2 = 2048 bytes.
  raw.resize(static_cast<std::size_t>(available) * config_.channels * sample_bytes(config_.format));
  const snd_pcm_sframes_t frames =
      snd_pcm_readi(pcm_, raw.data(), static_cast<snd_pcm_uframes_t>(available));
  if (frames == -EAGAIN) return true;
  if (frames < 0) return recover(frames);
  on_capture_(samples_to_float(config_.format, raw.data(),
                               static_cast<std::size_t>(frames) * config_.channels));
  return true;
}

bool Stream::playback_period(std::vector<float>& buffer) {
  // The callback fills the whole buffer of period_frames_ * channels floats before any of it is
  // written.
  on_playback_(buffer);
  std::size_t written = 0;
  // writei may take fewer frames than offered, so writing resumes at the offset written * channels
  // until the period is done or the stream is stopping.
  while (written < period_frames_ && !stopping_) {
    if (!wait_for_device()) return false;
    const snd_pcm_sframes_t frames = snd_pcm_writei(
        pcm_, buffer.data() + written * config_.channels, period_frames_ - written);
    if (frames == -EAGAIN) continue;
    if (frames < 0) return recover(frames);
    written += static_cast<std::size_t>(frames);
  }
  return true;
}

bool Stream::recover(long error) {
  // snd_pcm_recover handles overruns, underruns and suspends, without printing because of the last
  // argument 1.
  if (snd_pcm_recover(pcm_, static_cast<int>(error), 1) == 0) {
    // After recovery the PCM is prepared again, and capture is started explicitly as in play().
    if (direction_ == Direction::Capture) snd_pcm_start(pcm_);
    return true;
  }
  on_error_(snd_strerror(static_cast<int>(error)));
  return false;
}

}  // namespace vorlo::alsa
