#include <gtest/gtest.h>

#include <thread>

#include "common/log_repeats.h"

namespace vorlo {
namespace {

using namespace std::chrono_literals;
using Stream = RepeatCollapser::Stream;

// A collapser on a clock the test moves, writing into `written` ("out: ..." / "err: ...").
struct Collapsing {
  std::vector<std::string> written;
  RepeatCollapser collapser{[this](Stream stream, std::string_view line) {
    written.push_back((stream == Stream::out ? "out: " : "err: ") + std::string(line));
  }};
  RepeatCollapser::Clock::time_point start = RepeatCollapser::Clock::now();

  void log(std::chrono::milliseconds at, Stream stream, std::string_view kind, std::string_view line) {
    collapser.log(stream, kind, line, start + at);
  }
  void flush(std::chrono::milliseconds at) { collapser.flush(start + at); }
};

TEST(RepeatCollapser, FirstLineAsGivenThenAtMostOneCountPerSecond) {
  Collapsing c;
  c.log(0ms, Stream::err, "failed to produce", "failed to produce: 0.25");
  for (int i = 1; i <= 88; ++i) c.log(i * 10ms, Stream::err, "failed to produce", "failed to produce: 1.0");
  c.flush(999ms);  // not due yet
  EXPECT_EQ(c.written, std::vector<std::string>{"err: failed to produce: 0.25"});
  c.flush(1000ms);
  c.log(1500ms, Stream::err, "failed to produce", "failed to produce: 0.5");
  c.log(1600ms, Stream::err, "failed to produce", "failed to produce: 0.5");
  c.flush(1800ms);
  c.flush(2000ms);
  c.flush(2100ms);
  EXPECT_EQ(c.written, (std::vector<std::string>{"err: failed to produce: 0.25",
                                                 "err: failed to produce repeated 88 times",
                                                 "err: failed to produce repeated 2 times"}));
}

TEST(RepeatCollapser, AQuietKindStartsAfreshAndKindsAndStreamsAreApart) {
  Collapsing c;
  c.log(0ms, Stream::out, "failed to update color: IO error", "failed to update color: IO error");
  c.log(0ms, Stream::err, "failed to update color: IO error", "failed to update color: IO error");
  c.log(5ms, Stream::out, "guessed 120 BPM", "guessed 120 BPM");
  c.log(20ms, Stream::out, "guessed 120 BPM", "guessed 120 BPM");
  c.log(30ms, Stream::out, "guessed 128 BPM", "guessed 128 BPM");
  c.flush(1010ms);  // the one repeat of 120 is told; the rest had none
  c.flush(2020ms);  // nothing came since: every kind is forgotten
  c.log(2500ms, Stream::out, "guessed 120 BPM", "guessed 120 BPM");
  // Repeats go on with the count due and no flush between: the count is
  // written, and the line counted towards the next one.
  c.log(2600ms, Stream::out, "guessed 120 BPM", "guessed 120 BPM");
  c.log(3700ms, Stream::out, "guessed 120 BPM", "guessed 120 BPM");
  c.log(3800ms, Stream::out, "guessed 120 BPM", "guessed 120 BPM");
  c.flush(4700ms);
  EXPECT_EQ(c.written, (std::vector<std::string>{
                           "out: failed to update color: IO error",
                           "err: failed to update color: IO error",
                           "out: guessed 120 BPM",
                           "out: guessed 128 BPM",
                           "out: guessed 120 BPM repeated 1 time",
                           "out: guessed 120 BPM",
                           "out: guessed 120 BPM repeated 1 time",
                           "out: guessed 120 BPM repeated 2 times",
                       }));
}

// The shared collapser's own thread writes the count a second or so later;
// a flush writes what is pending at once and starts afresh.
TEST(RepeatCollapser, SharedOneWritesTheCountByItselfOrWhenFlushed) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) log_err_collapsed("lost line", "lost line " + std::to_string(i));
  // The count comes 1 to 1.25 s after the first line; a second later the kind is quiet.
  std::this_thread::sleep_for(1800ms);
  log_err_collapsed("lost line", "lost line 1000");
  log_err_collapsed("lost line", "lost line 1001");
  flush_collapsed_logs();
  log_err_collapsed("lost line", "lost line 1002");
  flush_collapsed_logs();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lost line 0\nlost line repeated 999 times\nlost line repeated 2 times\nlost line 1002\n");
}

}  // namespace
}  // namespace vorlo
