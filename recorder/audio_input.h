#pragma once
// A capture object: runs one capture stream and hands every block to a callback.

#include "recorder/audio_types.h"
#include "remote.pb.h"

namespace vorlo {

class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // Builds and starts the capture stream, then blocks the calling thread for
  // as long as the process lives. Returns only when the stream cannot be
  // built or started.
  virtual Result<Unit, std::string> stream_from_input(BlockCallback on_block) = 0;
  virtual proto::grpc::AudioInputDescriptor descriptor() const = 0;
  virtual AudioStreamInfo input_stream_params() const = 0;
};

}  // namespace vorlo
