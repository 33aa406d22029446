/*
 * Maps the algorithm a request names to a fresh analyzer with fixed options.
 */
#include "analysis/factory.h"

#include "analysis/bpm.h"
#include "analysis/spectral.h"

namespace vorlo {

std::unique_ptr<Analyzer> make_analyzer(const proto::audio::analysis::AudioAnalyzer& request) {
  using proto::audio::analysis::AudioAnalyzer;
  switch (request.analyzer_case()) {
    case AudioAnalyzer::kSpectral:
      // Sixty frames per second for spectral analysis, and the BPM defaults (44100 Hz).
      return std::make_unique<SpectralAnalyzer>(SpectralAnalyzerOptions{.fps = 60});
    case AudioAnalyzer::kBpm:
      return std::make_unique<BpmDetectionAnalyzer>();
    case AudioAnalyzer::ANALYZER_NOT_SET:
      break;
  }
  return nullptr;
}

}  // namespace vorlo
