#pragma once
// The sources of a PulseAudio-compatible sound server (PulseAudio, or
// PipeWire's pulse server), monitors of its sinks included, read with libpulse.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace vorlo {

struct PulseSource {
  std::string name;
  std::string description;
  bool is_default = false;
  bool is_monitor = false;  // captures what is played into one of the server's sinks
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The server's sources in its own order; none when no server runs. Fails when
// the server does not answer within `deadline` (a hung server).
Result<std::vector<PulseSource>, std::string> list_pulse_sources(
    std::chrono::steady_clock::duration deadline);

}  // namespace vorlo
