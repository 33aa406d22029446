#pragma once
// Finding the device a configuration names.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "recorder/alsa.h"

namespace vorlo {

inline constexpr std::string_view kInputNotFound = "unable to find selected input device: ";
inline constexpr std::string_view kOutputNotFound = "unable to find selected output device: ";

// The host's default device when no name is given. Otherwise the first device
// for `direction` whose name equals `name` byte for byte: an ALSA PCM, or for
// capture a source of the sound server. Fails with `prefix` and the name (or
// default) in double quotes.
Result<alsa::Device, std::string> resolve_device(const std::optional<std::string>& name,
                                                 alsa::Direction direction,
                                                 std::string_view prefix);

// True when `error` says the capture device named in a configuration does not exist.
bool is_input_not_found(std::string_view error);

}  // namespace vorlo
