/*
 * Test helpers that drive PulseAudio command-line tools. TonePlayer writes a 60 s, 440 Hz stereo
 * float sine to a temporary wav with sox and plays it on a sink with paplay for as long as the
 * object lives. monitor_peak records a sink's monitor with parec and returns the largest absolute
 * sample. wait_until polls a condition every 10 ms until it holds or a deadline passes. Processes
 * are spawned with the current environment, so a runtime directory set by a test reaches them.
 */
#include "tests/recorder/pulse_tools.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vorlo::testing_audio {
namespace {

// One rate is shared by the tone file and the parec recording.
constexpr int kRate = 44100;

// The argv pointers borrow the strings in args. posix_spawnp searches PATH, and a failure to start
// throws.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot run " + args[0]);
  }
  return pid;
}

// Returns the raw waitpid status, which is 0 only for an exit with code 0.
int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TonePlayer::TonePlayer(double amplitude, const std::string& sink) {
  // mkstemp reserves a unique name. The file is then renamed with a .wav suffix so sox picks the
  // format from the extension.
  char path[] = "/tmp/vorlo-tone-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot create a tone file");
  close(fd);
  file_ = std::string(path) + ".wav";
  std::rename(path, file_.c_str());
  const pid_t sox = spawn({"sox", "-q", "-n", "-r", std::to_string(kRate), "-c", "2", "-e",
                           "float", "-b", "32", file_, "synth", "60", "sine", "440", "vol",
                           std::to_string(amplitude)});
  // Waiting here means the file is complete before paplay starts.
  if (wait_for(sox) != 0) throw std::runtime_error("sox failed");
  // paplay is not waited on; it keeps playing until the destructor ends it.
  pid_ = spawn({"paplay", "--device=" + sink, file_});
}

TonePlayer::~TonePlayer() {
  if (pid_ > 0) {
    // The destructor terminates paplay and then reaps it, so the tone stops as the object leaves
    // scope.
    kill(pid_, SIGTERM);
    wait_for(pid_);
  }
  std::remove(file_.c_str());
}

float monitor_peak(const std::string& sink, double seconds) {
  // With exec, the process popen starts is parec itself rather than a shell around it.
  const std::string command = "exec parec --device=" + sink +
                              ".monitor --format=float32le --channels=2 --rate=" +
                              std::to_string(kRate) + " --raw 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run parec");
  // Seconds times 44100 frames times 2 channels: for example, 0.2 s gives 8820 frames, or 17640
  // floats.
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate) * 2);
  // fread may return fewer samples than asked if the stream ends, so only got samples are scanned.
  const std::size_t got = std::fread(samples.data(), sizeof(float), samples.size(), pipe);
  pclose(pipe);
  float peak = 0.0f;
  for (std::size_t i = 0; i < got; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

bool wait_until(const std::function<bool()>& condition, double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is checked first, so one that already holds returns at once. The result is false
  // only after a failed check past the deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vorlo::testing_audio
