// Cost of one analyze_samples call of each analyzer on a window of stereo noise,
// and of the direct sliding sum that the BPM detector's FFT path replaces.

#include <benchmark/benchmark.h>

#include <random>

#include "analysis/bpm.h"
#include "analysis/spectral.h"
#include "common/filters.h"

namespace {

vorlo::SampleMatrix noise(std::size_t frames, std::size_t channels) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  vorlo::SampleMatrix samples(frames, channels);
  for (float& value : samples.data) value = sample(random);
  return samples;
}

void BM_SpectralAnalyze2048x2(benchmark::State& state) {
  vorlo::SpectralAnalyzer analyzer;
  const vorlo::SampleMatrix window = noise(analyzer.window_size(), 2);
  for (auto _ : state) {
    vorlo::SampleMatrix copy = window;  // the node hands over a copy as well
    benchmark::DoNotOptimize(analyzer.analyze_samples(std::move(copy)));
  }
}
BENCHMARK(BM_SpectralAnalyze2048x2)->Unit(benchmark::kMicrosecond);

void BM_BpmAnalyze441000x2(benchmark::State& state) {
  vorlo::BpmDetectionAnalyzer analyzer({}, [](std::string_view) {});
  const vorlo::SampleMatrix window = noise(analyzer.window_size(), 2);
  for (auto _ : state) {
    state.PauseTiming();  // the node's copy of its window is not the analyzer's cost
    vorlo::SampleMatrix copy = window;
    state.ResumeTiming();
    benchmark::DoNotOptimize(analyzer.analyze_samples(std::move(copy)));
  }
}
BENCHMARK(BM_BpmAnalyze441000x2)->Unit(benchmark::kMillisecond);

void BM_DirectConvolve441000(benchmark::State& state) {
  vorlo::BpmDetectionAnalyzer analyzer;
  const vorlo::SampleMatrix window = noise(analyzer.window_size(), 1);
  const std::vector<double> signal(window.data.begin(), window.data.end());
  for (auto _ : state) benchmark::DoNotOptimize(vorlo::filters::convolve(analyzer.taps(), signal));
}
BENCHMARK(BM_DirectConvolve441000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
