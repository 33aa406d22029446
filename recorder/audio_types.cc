/*
 * Formats an AudioError for debugging as its kind's name followed by its escaped text in
 * parentheses.
 */
#include "recorder/audio_types.h"

#include "proto/render.h"

namespace vorlo {
namespace {

const char* kind_name(AudioError::Kind kind) {
  switch (kind) {
    case AudioError::Kind::Unknown: return "Unknown";
    case AudioError::Kind::DeviceNotFound: return "DeviceNotFound";
    case AudioError::Kind::DeviceNotAvailable: return "DeviceNotAvailable";
  }
  // Reached only for a value outside the listed kinds.
  return "Unknown";
}

}  // namespace

std::string AudioError::debug_text() const {
  return std::string(kind_name(kind)) + "(" + quoted_debug(text) + ")";
}

}  // namespace vorlo
