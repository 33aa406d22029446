#pragma once
// Mel-band levels of each 2048-frame window, with automatic gain control and
// smoothing carried from window to window.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/fft.h"
#include "analysis/filters/exp.h"
#include "analysis/filters/gaussian.h"
#include "analysis/mel.h"
#include "analysis/window.h"

namespace vorlo {

struct SpectralAnalyzerOptions {
  std::size_t bands = 24;
  std::uint32_t sample_rate = 44100;  // assumed by the mel filter bank
  std::uint16_t channels = 2;         // carried, not read
  std::uint16_t fps = 60;             // carried, not read
};

class SpectralAnalyzer final : public Analyzer {
 public:
  static constexpr std::size_t kWindowSize = 2048;

  explicit SpectralAnalyzer(SpectralAnalyzerOptions options = {});

  Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze_samples(
      SampleMatrix samples) override;
  std::size_t window_size() const override { return kWindowSize; }
  proto::grpc::AudioAnalyzerDescriptor descriptor() const override;

  const SpectralAnalyzerOptions& options() const { return options_; }
  const ExpSmoothingFilter& gain_filter() const { return gain_filter_; }

 private:
  SpectralAnalyzerOptions options_;
  ExpSmoothingFilter gain_filter_;
  ExpSmoothingFilter level_filter_;
  ExpSmoothingFilter normalization_filter_;
  Window window_;
  FilterBank filter_bank_;
  GaussianFilter1d gaussian_;
  RealFft fft_;
  // Per-window buffers, kept between calls.
  std::vector<float> envelope_;
  std::vector<float> magnitudes_;
};

}  // namespace vorlo
