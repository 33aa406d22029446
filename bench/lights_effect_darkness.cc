// How often each lights effect leaves a strip near black on a recording: the
// spectral analyzer runs over the file as it does live (a window every 735
// frames, 60 a second at 44.1 kHz), each effect renders every result into a
// strip, and a frame counts as near black when no pixel has a component of
// 16 or more (of 255).
//
//   build/bench/lights_effect_darkness FILE [PIXELS]
//   /usr/bin/python3 bench/load/effect_darkness.py   (makes the music-like track first)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/cli/audio_file.h"
#include "analysis/spectral.h"
#include "graph/lights/pixel_frame.h"

namespace {

constexpr std::size_t kHop = 735;
constexpr std::uint8_t kVisible = 16;

bool near_black(std::span<const std::uint8_t> rgb) {
  for (const std::uint8_t component : rgb) {
    if (component >= kVisible) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lights_effect_darkness FILE [PIXELS]\n");
    return 2;
  }
  const std::size_t pixels = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;
  auto file = vorlo::cli::read_audio_file(argv[1]);
  if (!file) {
    std::fprintf(stderr, "lights_effect_darkness: %s\n", file.error().c_str());
    return 1;
  }
  const vorlo::SampleMatrix& audio = file->samples;
  const proto::grpc::LightsEffect effects[] = {proto::grpc::LIGHTS_EFFECT_LEVEL, proto::grpc::LIGHTS_EFFECT_SPECTRUM,
                                                proto::grpc::LIGHTS_EFFECT_SCROLL, proto::grpc::LIGHTS_EFFECT_ENERGY};
  std::vector<vorlo::PixelFrame> frames;
  for (const auto effect : effects) frames.emplace_back(effect, pixels, 1.0f);
  std::vector<std::size_t> dark(frames.size(), 0);
  std::size_t results = 0;

  vorlo::SpectralAnalyzer analyzer;
  const std::size_t window = analyzer.window_size();
  const std::size_t channels = audio.channels;
  for (std::size_t first = 0; first + window <= audio.frames; first += kHop) {
    const auto begin = audio.data.begin() + static_cast<std::ptrdiff_t>(first * channels);
    vorlo::SampleMatrix samples(window, channels,
                                std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(window * channels)));
    auto result = analyzer.analyze_samples(std::move(samples));
    if (!result || !result->has_spectral()) continue;
    ++results;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (near_black(frames[i].render(result->spectral()))) ++dark[i];
    }
  }
  std::printf("%zu results, %zu pixels; near black = no component of %d or more\n", results, pixels, kVisible);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::printf("%-24s %5.1f %% near black\n", proto::grpc::LightsEffect_Name(effects[i]).c_str(),
                results ? 100.0 * static_cast<double>(dark[i]) / static_cast<double>(results) : 0.0);
  }
  return 0;
}
