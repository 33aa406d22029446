#pragma once
// Records shared by the capture and playback objects and the audio nodes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/sample_matrix.h"

namespace vorlo {

struct AudioInputConfig {
  std::optional<std::string> input_device;   // none: the host's default capture device
  std::optional<std::string> output_device;  // none: the host's default playback device
};

struct AudioOutputConfig {
  std::optional<std::string> input_device;   // its configuration sets the playback format
  std::optional<std::string> output_device;
  float latency_ms = 5.0f;
};

struct AudioStreamInfo {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The error half of a captured block. Only Unknown is produced.
struct AudioError {
  enum class Kind { Unknown, DeviceNotFound, DeviceNotAvailable };
  Kind kind = Kind::Unknown;
  std::string text;

  // E.g. Unknown("device gone"), with quotes, backslashes and control characters escaped.
  std::string debug_text() const;
};

// The error half of an analysis result, carrying the algorithm's error text.
struct AudioAnalysisError {
  std::string text;
};

// Called once per captured buffer with the block (or why it could not be
// shaped), the stream's sample rate and channel count.
using BlockCallback =
    std::function<void(Result<SampleMatrix, std::string>, std::uint32_t, std::uint16_t)>;

// Gives the next sample to play, or nothing when none is ready.
using SampleSource = std::function<std::optional<float>()>;

}  // namespace vorlo
