#pragma once
// Sound on the test PulseAudio server (see scripts/start-audio.sh): a tone
// played into a sink by paplay, and the level heard on a sink's monitor.

#include <sys/types.h>

#include <functional>
#include <string>

namespace vorlo::testing_audio {

// The default sink; ALSA's default capture device hears it through its monitor.
inline constexpr const char* kCaptureSink = "vsink";
// A sink nothing captures from, for playback tests.
inline constexpr const char* kPlaybackSink = "vsink_out";

// Plays a 440 Hz stereo sine of the given peak amplitude into `sink` until destroyed.
class TonePlayer {
 public:
  TonePlayer(double amplitude, const std::string& sink);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

 private:
  std::string file_;
  pid_t pid_ = -1;
};

// Largest absolute sample heard on `sink`'s monitor during `seconds`.
float monitor_peak(const std::string& sink, double seconds);

// Polls `condition` until it holds or `seconds` have passed. A fresh stream on
// an idle null sink may start only after the sink's two-second latency, so
// tests wait for what they expect instead of sleeping a fixed time.
bool wait_until(const std::function<bool()>& condition, double seconds = 10.0);

}  // namespace vorlo::testing_audio
