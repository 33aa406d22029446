#pragma once
// The interface every analysis algorithm is used through. One instance serves
// one stream of consecutive windows and is called from one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/ring_window.h"
#include "audio_analysis.pb.h"
#include "common/result.h"
#include "common/sample_matrix.h"
#include "remote.pb.h"

namespace vorlo {

class Analyzer {
 public:
  virtual ~Analyzer() = default;

  // Takes exactly window_size() frames. The error is the rendered text of the
  // algorithm's error value.
  virtual Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze_samples(
      SampleMatrix samples) = 0;
  // The same result, for a caller whose windows slide along one stream and
  // live in a ring: `stream_position` counts the frames the stream had
  // delivered when the window was taken, the window holding the newest
  // window_size() of them (zeros before the first). An analyzer may reuse its
  // work on the frames this window shares with the one before, and read only
  // the frames it needs.
  virtual Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze_window(
      const RingWindow& window, [[maybe_unused]] std::uint64_t stream_position) {
    return analyze_samples(window.unrolled());
  }
  virtual std::size_t window_size() const = 0;
  // Name set, `input` absent.
  virtual proto::grpc::AudioAnalyzerDescriptor descriptor() const = 0;
};

}  // namespace vorlo
