#pragma once
// A playback object: runs one playback stream fed one sample at a time.

#include "recorder/audio_types.h"
#include "recorder/run_signal.h"
#include "remote.pb.h"

namespace vorlo {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // `input` is left empty.
  virtual proto::grpc::AudioOutputDescriptor descriptor() const = 0;
  // Of the capture device, whose format playback runs in.
  virtual AudioStreamInfo input_stream_params() const = 0;
  virtual AudioStreamInfo output_stream_params() const = 0;
  // Builds and starts the playback stream and blocks the calling thread while
  // it runs: until `run` is stopped, or the stream fails, which is logged and
  // recorded in `run`. Fails only when the stream cannot be built or started.
  virtual Result<Unit, std::string> stream_to_output(SampleSource source, RunSignal& run) = 0;
};

}  // namespace vorlo
