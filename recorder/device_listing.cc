/*
 * Merges ALSA's capture PCM hints and the sound server's sources into one list, with the ALSA
 * entries first. The server is queried first, so a server that misses the deadline fails the whole
 * listing. ALSA entries are marked default only when named "default", and they carry no rate or
 * channels.
 */
#include "recorder/device_listing.h"

#include "recorder/alsa.h"
#include "recorder/pulse_sources.h"

namespace vorlo {

Result<std::vector<CaptureDevice>, std::string> list_capture_devices(
    std::chrono::steady_clock::duration deadline) {
  auto sources = list_pulse_sources(deadline);
  if (!sources) return err(std::move(sources).error());
  std::vector<CaptureDevice> devices;
  for (auto& hint : alsa::device_hints(alsa::Direction::Capture)) {
    if (!hint.name) continue;  // nothing could open it
    const bool is_default = *hint.name == "default";
    devices.push_back({std::move(*hint.name), std::move(hint.description), is_default});
  }
  for (PulseSource& source : *sources) {
    devices.push_back({std::move(source.name), std::move(source.description), source.is_default,
                       source.is_monitor, source.sample_rate, source.channels});
  }
  return devices;
}

}  // namespace vorlo
