#pragma once
// The capture devices a person can pick: ALSA's PCMs and, where a
// PulseAudio-compatible sound server runs, its sources with the monitors of
// its sinks. Every name opens through resolve_device.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace vorlo {

struct CaptureDevice {
  std::string name;
  std::string description;
  bool is_default = false;  // what a capture opens when it names no device
  bool is_monitor = false;
  std::uint32_t sample_rate = 0;  // 0: only known once opened (ALSA PCMs)
  std::uint16_t channels = 0;
};

// Fails when the sound server does not answer within `deadline`.
Result<std::vector<CaptureDevice>, std::string> list_capture_devices(
    std::chrono::steady_clock::duration deadline);

}  // namespace vorlo
