#include "recorder/device_resolution.h"

#include <algorithm>

#include "recorder/pulse_sources.h"

namespace vorlo {
namespace {

// Longer than callers wait for a device (5 s), so they give up first, and a
// hung sound server still cannot keep the asking thread for ever.
constexpr auto kSoundServerDeadline = std::chrono::seconds(6);

// The server's source `name`, opened in its own rate and at most two channels.
std::optional<alsa::Device> find_pulse_source(const std::string& name) {
  auto sources = list_pulse_sources(kSoundServerDeadline);
  if (!sources) return std::nullopt;
  for (const PulseSource& source : *sources) {
    if (source.name != name || source.channels == 0) continue;
    const alsa::DeviceConfig config{std::min<std::uint16_t>(source.channels, 2), source.sample_rate,
                                    SampleFormat::F32};
    return alsa::Device{name, config};
  }
  return std::nullopt;
}

std::optional<alsa::Device> find_device(const std::optional<std::string>& name,
                                        alsa::Direction direction) {
  if (!name) return alsa::default_device(direction);
  for (const auto& candidate : alsa::device_names(direction)) {
    if (candidate == name) return alsa::Device{*candidate, std::nullopt};
  }
  if (direction == alsa::Direction::Capture) return find_pulse_source(*name);
  return std::nullopt;
}

}  // namespace

Result<alsa::Device, std::string> resolve_device(const std::optional<std::string>& name,
                                                 alsa::Direction direction,
                                                 std::string_view prefix) {
  if (auto device = find_device(name, direction)) return *device;
  return err(std::string(prefix) + "\"" + name.value_or("default") + "\"");
}

bool is_input_not_found(std::string_view error) { return error.starts_with(kInputNotFound); }

}  // namespace vorlo
