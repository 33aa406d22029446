#pragma once
// Lines that can repeat without end (a lost device, a stream nobody reads, a
// value logged per sample) collapse: the first line of a kind is written as
// given, later lines of that kind are only counted, and at most once a second
// one line tells how many there were: "<kind> repeated <count> times" ("1
// time" for one). A kind that stays quiet for a second starts afresh: its next
// line is written again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorlo {

// `kind` names what repeats: the line's fixed part ("failed to produce") when
// the rest varies, else the line itself.
void log_out_collapsed(std::string_view kind, std::string_view line);
void log_err_collapsed(std::string_view kind, std::string_view line);
// The line is its own kind.
inline void log_out_collapsed(std::string_view line) { log_out_collapsed(line, line); }
inline void log_err_collapsed(std::string_view line) { log_err_collapsed(line, line); }
// Writes every count still pending now and starts every kind afresh, for an
// end of output that loses nothing (and for tests that read the lines).
void flush_collapsed_logs();

// The bookkeeping behind those, with the clock and the writer passed in. The
// functions above share one, whose due summaries a thread of its own writes.
class RepeatCollapser {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Stream { out, err };
  using Writer = std::function<void(Stream, std::string_view)>;

  explicit RepeatCollapser(Writer write, Clock::duration period = std::chrono::seconds(1));

  void log(Stream stream, std::string_view kind, std::string_view line, Clock::time_point now);
  // Writes the summaries due by `now` and forgets the kinds gone quiet.
  void flush(Clock::time_point now);
  // Writes every pending summary and forgets every kind.
  void flush_all(Clock::time_point now);

 private:
  struct Kind {
    Stream stream;
    Clock::time_point quiet_at;  // until then, lines of the kind are counted
    std::uint64_t repeats = 0;   // counted since the last line written
  };

  void write_summary(const std::string& key, Kind& state, Clock::time_point now);

  Writer write_;
  Clock::duration period_;
  std::mutex mutex_;
  // Keyed by the stream's letter and the kind.
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace vorlo
