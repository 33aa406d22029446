// Cost of the analyzers: one spectral window; a BPM window analysed whole (the
// first window of a stream) and a BPM window that slid on by one analysis
// period, as the server's analyzer node hands them over about 60 times a
// second; and, for scale, the direct form of the band-pass over a whole
// window. "core_%_at_60Hz" is the share of one core, in percent, that 60 calls
// a second take (from this thread's CPU time).

#include <benchmark/benchmark.h>

#include <time.h>

#include <random>

#include "analysis/bpm.h"
#include "analysis/spectral.h"
#include "common/filters.h"

namespace {

// Frames of audio in one 16 ms analysis period at 44100 Hz.
constexpr std::size_t kFramesPerTick = 706;

vorlo::SampleMatrix noise(std::size_t frames, std::size_t channels) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  vorlo::SampleMatrix samples(frames, channels);
  for (float& value : samples.data) value = sample(random);
  return samples;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// `busy` is the CPU time the measured calls took, all iterations together.
void report_core_percent_at_60Hz(benchmark::State& state, double busy) {
  state.counters["core_%_at_60Hz"] = 100.0 * 60.0 * busy / static_cast<double>(state.iterations());
}

void BM_SpectralAnalyze2048x2(benchmark::State& state) {
  vorlo::SpectralAnalyzer analyzer;
  const vorlo::SampleMatrix window = noise(analyzer.window_size(), 2);
  const double start = thread_cpu_seconds();
  for (auto _ : state) {
    vorlo::SampleMatrix copy = window;  // the node hands over a copy as well
    benchmark::DoNotOptimize(analyzer.analyze_samples(std::move(copy)));
  }
  report_core_percent_at_60Hz(state, thread_cpu_seconds() - start);
}
BENCHMARK(BM_SpectralAnalyze2048x2)->Unit(benchmark::kMicrosecond);

void BM_BpmAnalyzeWhole441000x2(benchmark::State& state) {
  vorlo::BpmDetectionAnalyzer analyzer({}, [](std::string_view) {});
  const vorlo::SampleMatrix window = noise(analyzer.window_size(), 2);
  for (auto _ : state) {
    state.PauseTiming();  // the node's copy of its window is not the analyzer's cost
    vorlo::SampleMatrix copy = window;
    state.ResumeTiming();
    benchmark::DoNotOptimize(analyzer.analyze_samples(std::move(copy)));
  }
}
BENCHMARK(BM_BpmAnalyzeWhole441000x2)->Unit(benchmark::kMillisecond);

// The window slides along a stream of noise (repeating after 30 s), moving on
// by one analysis period per call, in a ring as the analyzer node keeps it.
void BM_BpmAnalyzeSlidingTick441000x2(benchmark::State& state) {
  vorlo::BpmDetectionAnalyzer analyzer({}, [](std::string_view) {});
  const std::size_t frames = analyzer.window_size();
  const vorlo::SampleMatrix stream = noise(3 * frames, 2);
  vorlo::SampleMatrix ring(frames, 2);
  std::uint64_t position = 0;
  const auto take_in = [&](std::size_t count) {
    for (; count > 0; --count, ++position) {
      for (std::size_t c = 0; c < 2; ++c) {
        ring.at(position % frames, c) = stream.at(position % stream.frames, c);
      }
    }
  };
  take_in(frames);
  const auto window = [&] { return vorlo::RingWindow{ring, position % frames}; };
  benchmark::DoNotOptimize(analyzer.analyze_window(window(), position));
  double busy = 0.0;
  for (auto _ : state) {
    take_in(kFramesPerTick);
    const double start = thread_cpu_seconds();
    benchmark::DoNotOptimize(analyzer.analyze_window(window(), position));
    busy += thread_cpu_seconds() - start;
  }
  report_core_percent_at_60Hz(state, busy);
}
BENCHMARK(BM_BpmAnalyzeSlidingTick441000x2)->Unit(benchmark::kMicrosecond);

void BM_DirectConvolve441000(benchmark::State& state) {
  vorlo::BpmDetectionAnalyzer analyzer;
  const vorlo::SampleMatrix window = noise(analyzer.window_size(), 1);
  const std::vector<double> signal(window.data.begin(), window.data.end());
  for (auto _ : state) benchmark::DoNotOptimize(vorlo::filters::convolve(analyzer.taps(), signal));
}
BENCHMARK(BM_DirectConvolve441000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
