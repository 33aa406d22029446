// vorlo-analyze [--analyzer spectral|bpm] [--hop FRAMES] FILE
// Runs one analyzer over consecutive windows of a sound file and prints one
// JSON object per window on standard output. Window k starts at frame k * hop;
// every window that fits in the file is analysed, by one analyzer instance set
// to the file's sample rate, so smoothing state carries over as in the live server.
// A file shorter than one window is an error.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/bpm.h"
#include "analysis/cli/audio_file.h"
#include "analysis/cli/result_json.h"
#include "analysis/spectral.h"
#include "common/log.h"

namespace {

constexpr std::string_view kUsage =
    "usage: vorlo-analyze [--analyzer spectral|bpm] [--hop FRAMES] FILE";

constexpr std::string_view kHelp = R"(
Runs an analyzer of the vorlo light server over a sound file (WAV, FLAC or any
format libsndfile reads) and prints one JSON object per window:
  {"index": 0, "time": 0.0464, "peak": 0.75, "bands": [...24 levels...]}
  {"index": 0, "time": 10.0000, "bpm": 128}
"time" is where the window ends, in seconds from the start of the file; the
server would report that result at that moment. The analyzer's own lines
("guessed 128 BPM") go to standard error.

  --analyzer spectral|bpm  spectral (default): 24 mel bands and the peak of
                           2048 frames; bpm: the tempo of ten seconds
  --hop FRAMES             frames from one window to the next (default: a
                           60th of a second for spectral, half a second for bpm)
  --help                   this text
)";

struct Options {
  bool help = false;
  bool bpm = false;
  std::optional<std::size_t> hop;
  std::string path;
};

std::optional<std::size_t> parse_frames(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// The error is the reason, printed before the usage line.
vorlo::Result<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  bool have_path = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help") {
      options.help = true;
      return options;
    }
    if (arg == "--analyzer") {
      if (!has_value) return vorlo::err(std::string("--analyzer needs a value"));
      const std::string_view name = argv[++i];
      if (name != "spectral" && name != "bpm") {
        return vorlo::err("unknown analyzer " + std::string(name));
      }
      options.bpm = name == "bpm";
    } else if (arg == "--hop") {
      if (!has_value) return vorlo::err(std::string("--hop needs a value"));
      options.hop = parse_frames(argv[++i]);
      if (!options.hop) return vorlo::err("--hop needs a positive whole number of frames, not " +
                                          std::string(argv[i]));
    } else if (arg.starts_with("-") && arg != "-") {
      return vorlo::err("unknown option " + std::string(arg));
    } else if (have_path) {
      return vorlo::err(std::string("only one FILE may be given"));
    } else {
      options.path = arg;
      have_path = true;
    }
  }
  if (!have_path) return vorlo::err(std::string("missing FILE"));
  return options;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  vorlo::Result<Options, std::string> options = parse_options(argc, argv);
  if (!options) {
    vorlo::log_err("vorlo-analyze: " + options.error());
    vorlo::log_err(kUsage);
    return 2;
  }
  if (options->help) {
    print_line(std::string(kUsage) + "\n" + std::string(kHelp.substr(0, kHelp.size() - 1)));
    return 0;
  }
  vorlo::Result<vorlo::cli::AudioFile, std::string> file = vorlo::cli::read_audio_file(options->path);
  if (!file) {
    vorlo::log_err("vorlo-analyze: " + file.error());
    return 1;
  }
  const vorlo::SampleMatrix& audio = file->samples;
  const std::uint32_t rate = file->sample_rate;

  // Standard output carries only JSON, so the analyzer's own lines go to standard error.
  std::unique_ptr<vorlo::Analyzer> analyzer;
  if (options->bpm) {
    analyzer = std::make_unique<vorlo::BpmDetectionAnalyzer>(
        vorlo::BpmDetectionAnalyzerConfig{.sample_rate = rate},
        [](std::string_view line) { vorlo::log_err(line); });
  } else {
    analyzer = std::make_unique<vorlo::SpectralAnalyzer>(vorlo::SpectralAnalyzerOptions{.sample_rate = rate});
  }
  // Half a second for tempo, a 60th of a second for bands, as the server's pace gives.
  const std::size_t hop =
      options->hop.value_or(std::max<std::size_t>(1, options->bpm ? rate / 2 : rate / 60));
  const std::size_t window = analyzer->window_size();
  const std::size_t channels = audio.channels;
  const auto seconds = [rate](std::size_t frames) { return static_cast<double>(frames) / rate; };
  if (audio.frames < window) {
    char lengths[96];
    std::snprintf(lengths, sizeof lengths, "%zu frames (%.3f s), and one window takes %zu (%.3f s)", audio.frames,
                  seconds(audio.frames), window, seconds(window));
    vorlo::log_err("vorlo-analyze: " + options->path + " is too short for the " +
                   (options->bpm ? "bpm" : "spectral") + " analyzer: " + lengths);
    return 1;
  }

  for (std::size_t index = 0, first = 0; first + window <= audio.frames; ++index, first += hop) {
    const auto begin = audio.data.begin() + static_cast<std::ptrdiff_t>(first * channels);
    vorlo::SampleMatrix samples(window, channels,
                                std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(
                                                                      window * channels)));
    auto result = analyzer->analyze_samples(std::move(samples));
    // Flushed per line, so that the JSON and the log lines on standard error keep their order.
    const double end = seconds(first + window);
    print_line(result ? vorlo::cli::result_json(index, end, *result)
                      : vorlo::cli::error_json(index, end, result.error()));
    std::fflush(stdout);
  }
  return 0;
}
