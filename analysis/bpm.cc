/*
 * Estimates the tempo of a window from the loudest moments of its band-passed signal. analyze
 * filters the window through the SlidingBandPass, with the stream position when the caller has
 * one. estimate_tempo then runs detect_peaks and find_intervals on the quantised result and takes
 * the first group. A window with no interval yields the NoMatches text instead of a result.
 */
#include "analysis/bpm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/filters.h"
#include "common/log.h"
#include "common/log_repeats.h"

namespace vorlo {
namespace {

// Both band edges are converted with the sample rate before the taps are designed.
std::vector<double> design_band_pass(const BpmDetectionAnalyzerConfig& config) {
  return filters::bandpass_filter(
      filters::cutoff_from_frequency(config.sample_rate, config.low_frequency),
      filters::cutoff_from_frequency(config.sample_rate, config.high_frequency),
      config.transition_bandwidth);
}

// A whole number prints without a fraction ("128").
std::string format_tempo(float tempo) {
  char text[32];
  // Without a format, to_chars gives the shortest text that reads back as the same float.
  const auto end = std::to_chars(text, text + sizeof text, tempo).ptr;
  return std::string(text, end);
}

}  // namespace

std::string to_string(BpmDetectionError error) {
  switch (error) {
    case BpmDetectionError::NoMatches:
      return "did not find sufficient matches";
  }
  // Reached only for a value outside the enumerators, which gives an empty text.
  return {};
}

std::vector<Peak> detect_peaks(std::span<const std::int16_t> signal, std::size_t chunk_size) {
  // A rate below 2 Hz leaves no half-second chunk to look in.
  if (chunk_size == 0) return {};
  // Only whole chunks count: 441000 samples in 22050-sample chunks give 20 chunks, and a trailing
  // partial chunk is ignored.
  const auto chunks = static_cast<std::size_t>(static_cast<float>(signal.size()) /
                                               static_cast<float>(chunk_size));
  std::vector<Peak> peaks;
  peaks.reserve(chunks);
  for (std::size_t k = 0; k < chunks; ++k) {
    const std::span<const std::int16_t> chunk = signal.subspan(k * chunk_size, chunk_size);
    // The largest value first (a loop that vectorises), then its last place.
    std::int16_t loudest = chunk[0];
    for (std::int16_t value : chunk) loudest = value > loudest ? value : loudest;
    // Scanning back from the end finds the last place of the loudest value, and it always stops
    // because that value occurs in the chunk.
    std::size_t last = chunk_size - 1;
    while (chunk[last] != loudest) --last;
    peaks.push_back({k * chunk_size + last, loudest});
  }
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const Peak& a, const Peak& b) { return a.amplitude > b.amplitude; });
  // With the loudest first, truncation keeps the louder half, rounded down: 20 chunks keep 10, and
  // 3 keep 1.
  peaks.resize(static_cast<std::size_t>(static_cast<float>(chunks) * 0.5f));
  // Back in time order, so the entries after a peak are its successors in the signal.
  std::sort(peaks.begin(), peaks.end(),
            [](const Peak& a, const Peak& b) { return a.position < b.position; });
  return peaks;
}

std::vector<PeakIntervalGroup> find_intervals(std::span<const Peak> peaks,
                                              std::uint32_t sample_rate) {
  const auto beats_per_minute = static_cast<float>(sample_rate * 60u);
  std::vector<PeakIntervalGroup> groups;
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    for (std::size_t j = i + 1; j < std::min(i + 10, peaks.size()); ++j) {
      // Positions are distinct chunk maxima, so the interval is positive. At 44100 Hz, 22050
      // samples give 120 BPM, 44100 give 60 (doubled to 120) and 11025 give 240 (halved to 120).
      float tempo =
          beats_per_minute / static_cast<float>(peaks[j].position - peaks[i].position);
      while (tempo < 90.0f) tempo = tempo + tempo;
      while (tempo > 180.0f) tempo = tempo * 0.5f;
      // Rounding makes equal tempos compare equal, and after folding they lie in 90..180, so there
      // are at most 91 groups to search.
      tempo = std::round(tempo);
      auto group = std::find_if(groups.begin(), groups.end(), [tempo](const auto& g) {
        return std::fabs(g.tempo - tempo) < std::numeric_limits<float>::epsilon();
      });
      if (group != groups.end()) {
        ++group->count;
      } else {
        groups.push_back({1, tempo});
      }
    }
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  return groups;
}

Result<float, BpmDetectionError> estimate_tempo(std::span<const std::int16_t> signal,
                                                std::size_t chunk_size,
                                                std::uint32_t sample_rate) {
  const std::vector<Peak> peaks = detect_peaks(signal, chunk_size);
  const std::vector<PeakIntervalGroup> groups = find_intervals(peaks, sample_rate);
  // Fewer than two kept peaks, as with a signal under four chunks, give no interval and so no
  // group.
  if (groups.empty()) return err(BpmDetectionError::NoMatches);
  return groups.front().tempo;
}

BpmDetectionAnalyzer::LogSink BpmDetectionAnalyzer::log_out_sink() {
  return [](std::string_view line) { log_out_collapsed(line); };
}

// At 44100 Hz the chunk is 22050 frames and the window is 441000.
BpmDetectionAnalyzer::BpmDetectionAnalyzer(BpmDetectionAnalyzerConfig config, LogSink log)
    : config_(config),
      log_(std::move(log)),
      chunk_size_(static_cast<std::size_t>(0.5f * static_cast<float>(config.sample_rate))),
      window_size_(static_cast<std::size_t>(10.0f * static_cast<float>(config.sample_rate))),
      band_pass_(design_band_pass(config)) {}

proto::grpc::AudioAnalyzerDescriptor BpmDetectionAnalyzer::descriptor() const {
  proto::grpc::AudioAnalyzerDescriptor descriptor;
  descriptor.set_name("BpmDetectionAnalyzer");
  return descriptor;
}

Result<proto::audio::analysis::AudioAnalysisResult, std::string>
BpmDetectionAnalyzer::analyze_samples(SampleMatrix samples) {
  // A standalone matrix has no place in a stream, so no position is passed.
  return analyze(RingWindow{samples}, std::nullopt);
}

Result<proto::audio::analysis::AudioAnalysisResult, std::string>
BpmDetectionAnalyzer::analyze_window(const RingWindow& window, std::uint64_t stream_position) {
  return analyze(window, stream_position);
}

Result<proto::audio::analysis::AudioAnalysisResult, std::string> BpmDetectionAnalyzer::analyze(
    const RingWindow& window, std::optional<std::uint64_t> stream_position) {
  const std::span<const std::int16_t> quantized = band_pass_.filter(window, stream_position);
  Result<float, BpmDetectionError> tempo =
      estimate_tempo(quantized, chunk_size_, config_.sample_rate);
  if (!tempo) return err(to_string(tempo.error()));

  log_("guessed " + format_tempo(*tempo) + " BPM");
  proto::audio::analysis::AudioAnalysisResult result;
  result.set_window_size(static_cast<std::uint32_t>(window_size_));
  result.mutable_bpm()->set_bpm(*tempo);
  return result;
}

}  // namespace vorlo
