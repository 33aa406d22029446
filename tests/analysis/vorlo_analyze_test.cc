// Runs the vorlo-analyze program on sound files written here and checks its
// JSON lines, its standard error and its exit status.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "spectral_golden.h"
#include "test_signals.h"

namespace vorlo {
namespace {

namespace fs = std::filesystem;

// Holds the exit status, or −1 when the program did not exit normally, together with standard
// output split into lines and standard error kept whole.
struct Outcome {
  int status = -1;
  std::vector<std::string> out;  // lines
  std::string err;
};

class VorloAnalyze : public ::testing::Test {
 protected:
  // Each test gets its own directory under /tmp, and TearDown removes it with everything in it.
  void SetUp() override {
    char pattern[] = "/tmp/vorlo-analyze-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // `format` is a libsndfile major|minor format; samples are written as floats.
  std::string write(const std::string& name, const SampleMatrix& m, int format, int rate = 44100) {
    const std::string path = dir_ / name;
    // libsndfile needs the rate, channel count and format before writing; zeroing info clears the
    // other fields.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(m.channels);
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // sf_strerror(nullptr) reports why the last open failed.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    // sf_writef_float counts frames, each of `channels` interleaved floats.
    EXPECT_EQ(sf_writef_float(file, m.data.data(), static_cast<sf_count_t>(m.frames)),
              static_cast<sf_count_t>(m.frames));
    sf_close(file);
    return path;
  }

  Outcome analyze(const std::string& arguments) {
    const std::string out = dir_ / "stdout", err = dir_ / "stderr";
    // The shell runs the command and sends both streams to files in dir_. The arguments are not
    // quoted, so the shell splits them at spaces.
    const std::string command =
        std::string(VORLO_ANALYZE) + " " + arguments + " >" + out + " 2>" + err;
    Outcome run;
    const int status = std::system(command.c_str());
    // A process killed by a signal, such as a crash, gives −1 here, which matches none of the
    // statuses the tests expect.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream lines(out);
    for (std::string line; std::getline(lines, line);) run.out.push_back(line);
    std::stringstream text;
    // Standard error is read whole, newlines included, so tests can compare it exactly and count
    // its lines.
    text << std::ifstream(err).rdbuf();
    run.err = text.str();
    return run;
  }

  fs::path dir_;
};

// The numbers of the "bands" array of a spectral line.
std::vector<float> bands_of(const std::string& line) {
  // The 10 skipped below is the length of "bands": [ (the key in quotes, the colon, a space and
  // the bracket).
  const auto open = line.find("\"bands\": [");
  EXPECT_NE(open, std::string::npos) << line;
  std::vector<float> bands;
  std::istringstream list(line.substr(open + 10));
  // Reads numbers separated by commas and stops at the first character after a number that is not
  // a comma, normally the closing bracket.
  for (float value; list >> value;) {
    bands.push_back(value);
    if (list.get() != ',') break;
  }
  return bands;
}

TEST_F(VorloAnalyze, SpectralLinesOfAFloatWav) {
  // 2048 + 2·735 + 100 frames hold three windows 735 frames apart, and the 100 left over are too
  // few for a fourth.
  const std::string path = write("tones.wav", test::two_tones(2048 + 2 * 735 + 100, 0),
                                 SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome run = analyze(path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.out.size(), 3u);
  // Each window ends 735 frames after the one before: (2048 + 735 k) / 44100 s.
  const char* ends[] = {"0.0464", "0.0631", "0.0798"};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(run.out[k]);
    // rfind(prefix, 0) returning 0 is a starts-with test. The peak 0.749957 is the largest
    // magnitude in the 0.75-amplitude right channel.
    EXPECT_EQ(run.out[k].rfind("{\"index\": " + std::to_string(k) + ", \"time\": " + ends[k] +
                                   ", \"peak\": 0.749957",
                               0),
              0u);
    const std::vector<float> bands = bands_of(run.out[k]);
    ASSERT_EQ(bands.size(), 24u);
    for (int b = 0; b < 24; ++b) {
      EXPECT_NEAR(bands[b], test::kTwoTonesBands[k][b], 1e-4 * test::kTwoTonesBands[k][b]);
    }
    EXPECT_EQ(run.out[k].back(), '}');
  }
}

TEST_F(VorloAnalyze, SilentFlacWithOwnHop) {
  // This is 2148 frames of silent mono audio in 16-bit FLAC.
  const std::string path =
      write("silence.flac", SampleMatrix(2048 + 100, 1), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // A hop of 50 frames ends windows at 2048, 2098 and 2148, which makes exactly three lines.
  const Outcome run = analyze("--hop 50 " + path);
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.out.size(), 3u);
  EXPECT_EQ(run.out[0].rfind("{\"index\": 0, \"time\": 0.0464, \"peak\": 0, \"bands\": [0.0252461", 0), 0u);
  for (float band : bands_of(run.out[0])) EXPECT_NEAR(band, 0.0025 / 0.099025, 1e-8);
}

TEST_F(VorloAnalyze, BpmLinesWithLogOnStandardError) {
  // 441000 + 22050 frames is 10.5 s: one 10-second window, then one more after a half-second hop,
  // giving lines at 10.0 and 10.5 s.
  const std::string path = write("clicks.wav", test::click_track(128, 441000 + 22050),
                                 SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const Outcome run = analyze("--analyzer bpm " + path);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, (std::vector<std::string>{"{\"index\": 0, \"time\": 10.0000, \"bpm\": 128}",
                                               "{\"index\": 1, \"time\": 10.5000, \"bpm\": 128}"}));
  // The guesses go to standard error, one line per window, so standard output holds only the JSON
  // lines.
  EXPECT_EQ(run.err, "guessed 128 BPM\nguessed 128 BPM\n");
}

// The analyzers take the file's rate: a 48000 Hz file reads its true tempo and
// its bands, and hops half a second (or a 60th) of that rate by default.
TEST_F(VorloAnalyze, AnalysesAtTheFilesSampleRate) {
  // 480000 + 24000 frames at 48000 Hz is again 10.5 s, so the same two windows and times are
  // expected.
  const std::string clicks = write("clicks48k.wav", test::click_track(128, 480000 + 24000, 48000),
                                   SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000);
  const Outcome bpm = analyze("--analyzer bpm " + clicks);
  EXPECT_EQ(bpm.status, 0) << bpm.err;
  EXPECT_EQ(bpm.out, (std::vector<std::string>{"{\"index\": 0, \"time\": 10.0000, \"bpm\": 128}",
                                              "{\"index\": 1, \"time\": 10.5000, \"bpm\": 128}"}));

  const std::string tones = write("tones48k.wav", test::two_tones(2048 + 2 * 800 + 100, 0, 48000),
                                  SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000);
  // A hop of 735 matches the 48000 Hz table; in 3748 frames the windows end at 2048, 2783 and
  // 3518.
  const Outcome spectral = analyze("--hop 735 " + tones);
  EXPECT_EQ(spectral.status, 0) << spectral.err;
  ASSERT_EQ(spectral.out.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::vector<float> bands = bands_of(spectral.out[k]);
    ASSERT_EQ(bands.size(), 24u);
    for (int b = 0; b < 24; ++b) {
      EXPECT_NEAR(bands[b], test::kTwoTonesBands48k[k][b], 1e-4 * test::kTwoTonesBands48k[k][b]);
    }
  }
  // With 800 frames per hop the windows end at 2048, 2848 and 3648, and the next one would pass
  // 3748.
  EXPECT_EQ(analyze(tones).out.size(), 3u);  // hop 800 frames

  // Too slow a rate for half-second chunks: no tempo, and no crash.
  const std::string slow = write("slow.wav", SampleMatrix(12, 1), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1);
  const Outcome none = analyze("--analyzer bpm " + slow);
  EXPECT_EQ(none.status, 0) << none.err;
  // Even without a tempo the window still produces a line, with an error field in place of bpm.
  EXPECT_EQ(none.out[0], "{\"index\": 0, \"time\": 10.0000, \"error\": \"did not find sufficient matches\"}");
}

TEST_F(VorloAnalyze, FileShorterThanOneWindowIsRefusedWithBothLengths) {
  // 2047 frames is one short of a spectral window; 88200 frames is 2 s, far short of the 10-second
  // bpm window.
  const std::string spectral = write("short.wav", SampleMatrix(2047, 2), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string bpm = write("two-seconds.wav", SampleMatrix(88200, 1), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::pair<std::string, std::string> cases[] = {
      {spectral, spectral + " is too short for the spectral analyzer: 2047 frames (0.046 s), and one window "
                            "takes 2048 (0.046 s)\n"},
      {"--analyzer bpm " + bpm, bpm + " is too short for the bpm analyzer: 88200 frames (2.000 s), and one "
                                      "window takes 441000 (10.000 s)\n"},
  };
  for (const auto& [arguments, message] : cases) {
    const Outcome run = analyze(arguments);
    // An input that is too short exits with status 1 and writes nothing to standard output.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, "vorlo-analyze: " + message);
  }
}

TEST_F(VorloAnalyze, HelpDescribesTheLinesOnStandardOutput) {
  const Outcome run = analyze("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_GT(run.out.size(), 5u);
  EXPECT_EQ(run.out[0], "usage: vorlo-analyze [--analyzer spectral|bpm] [--hop FRAMES] FILE");
  std::string text;
  for (const std::string& line : run.out) text += line + "\n";
  // Help goes to standard output with status 0, unlike the usage line printed after errors.
  EXPECT_NE(text.find("\"time\" is where the window ends, in seconds from the start of the file"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("--hop FRAMES"), std::string::npos);
}

TEST_F(VorloAnalyze, FailuresExitNonZeroWithOneClearLine) {
  // Usage errors print this line after their message.
  const std::string usage = "usage: vorlo-analyze [--analyzer spectral|bpm] [--hop FRAMES] FILE\n";
  const std::string missing = (dir_ / "missing.wav").string();
  // The file has a sound-file name but holds plain text.
  std::ofstream(dir_ / "text.wav") << "not a sound file";
  const std::string garbage = (dir_ / "text.wav").string();
  struct Case {
    std::string arguments;
    int status;
    std::string err_start;
  };
  // Every case with a parse error also names a missing file, and the expected status 2 rather than
  // 1 shows that arguments are checked before the file is read.
  const Case cases[] = {
      {missing, 1, "vorlo-analyze: cannot read " + missing + ": "},
      {garbage, 1, "vorlo-analyze: cannot read " + garbage + ": "},
      {"", 2, "vorlo-analyze: missing FILE\n" + usage},
      {"--analyzer fft " + missing, 2, "vorlo-analyze: unknown analyzer fft\n" + usage},
      {"--hop 0 " + missing, 2, "vorlo-analyze: --hop needs a positive whole number of frames, not 0\n" + usage},
      {"--hop 12x " + missing, 2, "vorlo-analyze: --hop needs a positive whole number of frames, not 12x\n" + usage},
      {"--hop", 2, "vorlo-analyze: --hop needs a value\n" + usage},
      {"--verbose " + missing, 2, "vorlo-analyze: unknown option --verbose\n" + usage},
      {missing + " " + missing, 2, "vorlo-analyze: only one FILE may be given\n" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = analyze(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    // Status 1 failures print one line; status 2 failures print their message followed by the
    // usage line, so two.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.status == 1 ? 1 : 2);
  }
}

}  // namespace
}  // namespace vorlo
