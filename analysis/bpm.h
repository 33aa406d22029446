#pragma once
// Tempo of a ten-second window: band-pass the beat range (100-150 Hz), take
// the loudest point of every half second, keep the louder half of those, and
// fold the intervals between each kept peak and its next nine into 90-180 BPM;
// the most frequent tempo wins.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/sliding_band_pass.h"
#include "common/result.h"

namespace vorlo {

struct BpmDetectionAnalyzerConfig {
  double high_frequency = 150.0;        // Hz
  double low_frequency = 100.0;         // Hz
  double transition_bandwidth = 0.01;   // cycles per sample
  std::uint32_t sample_rate = 44100;    // Hz
  std::uint16_t channels = 2;           // carried, not read
};

enum class BpmDetectionError { NoMatches };

std::string to_string(BpmDetectionError error);

struct Peak {
  std::size_t position = 0;
  std::int16_t amplitude = 0;
};

struct PeakIntervalGroup {
  std::size_t count = 0;
  float tempo = 0.0f;
};

// The loudest point of every whole chunk (the last of equals), the louder
// half of them kept, in time order.
std::vector<Peak> detect_peaks(std::span<const std::int16_t> signal, std::size_t chunk_size);
// Tempo groups of the intervals from each peak to its next nine, most
// frequent first (the earlier group wins a tie).
std::vector<PeakIntervalGroup> find_intervals(std::span<const Peak> peaks,
                                              std::uint32_t sample_rate);
// The most frequent tempo of a quantised filtered signal.
Result<float, BpmDetectionError> estimate_tempo(std::span<const std::int16_t> signal,
                                                std::size_t chunk_size,
                                                std::uint32_t sample_rate);

class BpmDetectionAnalyzer final : public Analyzer {
 public:
  using LogSink = std::function<void(std::string_view)>;

  // `log` receives the "guessed ..." line of every estimate.
  explicit BpmDetectionAnalyzer(BpmDetectionAnalyzerConfig config = {},
                                LogSink log = log_out_sink());

  Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze_samples(
      SampleMatrix samples) override;
  // Filters only what the window's move brought in (see SlidingBandPass).
  Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze_window(
      const RingWindow& window, std::uint64_t stream_position) override;
  std::size_t window_size() const override { return window_size_; }
  proto::grpc::AudioAnalyzerDescriptor descriptor() const override;

  const BpmDetectionAnalyzerConfig& config() const { return config_; }
  std::size_t chunk_size() const { return chunk_size_; }
  // The band-pass taps designed from the configuration.
  const std::vector<double>& taps() const { return band_pass_.taps(); }

 private:
  static LogSink log_out_sink();
  Result<proto::audio::analysis::AudioAnalysisResult, std::string> analyze(
      const RingWindow& window, std::optional<std::uint64_t> stream_position);

  BpmDetectionAnalyzerConfig config_;
  LogSink log_;
  std::size_t chunk_size_;
  std::size_t window_size_;
  SlidingBandPass band_pass_;
};

}  // namespace vorlo
