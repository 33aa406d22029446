#pragma once
// A capture object: runs one capture stream and hands every block to a callback.

#include "recorder/audio_types.h"
#include "recorder/run_signal.h"
#include "remote.pb.h"

namespace vorlo {

class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // Builds and starts the capture stream and blocks the calling thread while
  // it runs: until `run` is stopped, or the stream fails, which is logged and
  // recorded in `run`. Fails only when the stream cannot be built or started.
  virtual Result<Unit, std::string> stream_from_input(BlockCallback on_block, RunSignal& run) = 0;
  virtual proto::grpc::AudioInputDescriptor descriptor() const = 0;
  virtual AudioStreamInfo input_stream_params() const = 0;
};

}  // namespace vorlo
