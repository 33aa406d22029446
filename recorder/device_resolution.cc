#include "recorder/device_resolution.h"

namespace vorlo {
namespace {

std::optional<alsa::Device> find_device(const std::optional<std::string>& name,
                                        alsa::Direction direction) {
  if (!name) return alsa::default_device(direction);
  for (const auto& candidate : alsa::device_names(direction)) {
    if (candidate == name) return alsa::Device{*candidate};
  }
  return std::nullopt;
}

}  // namespace

Result<alsa::Device, std::string> resolve_device(const std::optional<std::string>& name,
                                                 alsa::Direction direction,
                                                 std::string_view prefix) {
  if (auto device = find_device(name, direction)) return *device;
  return err(std::string(prefix) + "\"" + name.value_or("default") + "\"");
}

}  // namespace vorlo
