/*
 * Collapses repeated log lines per stream and kind. log() writes a kind's first line and opens a
 * quiet window, counts the lines that fall inside that window, and turns a due count into a
 * summary line. flush() writes the counts whose window has ended and drops the kinds that stayed
 * silent through a window. flush_all() writes every count and forgets every kind.
 */
#include "common/log_repeats.h"

#include <thread>

#include "common/log.h"

namespace vorlo {
namespace {

std::string key_of(RepeatCollapser::Stream stream, std::string_view kind) {
  // The stream letter keeps the same kind on standard output and standard error apart;
  // write_summary drops the letter again with substr(1).
  std::string key(1, stream == RepeatCollapser::Stream::out ? 'o' : 'e');
  key.append(kind);
  return key;
}

// The process's collapser, made on first use and never destroyed, so that its
// thread, which writes the due summaries, never outlives it. The thread looks
// four times a second, so a count comes at most a quarter second late.
RepeatCollapser& shared_collapser() {
  static RepeatCollapser& collapser = []() -> RepeatCollapser& {
    auto* made = new RepeatCollapser([](RepeatCollapser::Stream stream, std::string_view line) {
      stream == RepeatCollapser::Stream::out ? log_out(line) : log_err(line);
    });
    std::thread([made] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        made->flush(RepeatCollapser::Clock::now());
      }
    }).detach();
    return *made;
  }();
  return collapser;
}

}  // namespace

RepeatCollapser::RepeatCollapser(Writer write, Clock::duration period)
    : write_(std::move(write)), period_(period) {}

void RepeatCollapser::write_summary(const std::string& key, Kind& state, Clock::time_point now) {
  write_(state.stream, key.substr(1) + " repeated " + std::to_string(state.repeats) +
                           (state.repeats == 1 ? " time" : " times"));
  state.repeats = 0;
  state.quiet_at = now + period_;
}

void RepeatCollapser::log(Stream stream, std::string_view kind, std::string_view line,
                          Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto [entry, fresh] = kinds_.try_emplace(key_of(stream, kind), Kind{stream, now, 0});
  Kind& state = entry->second;
  // A fresh entry starts with quiet_at = now, so its first line falls through to be written.
  if (!fresh && now < state.quiet_at) {
    ++state.repeats;
    return;
  }
  if (state.repeats > 0) {
    // Still repeating, and the count is due before the flush came to it.
    write_summary(entry->first, state, now);
    // The line that just arrived counts as the first repeat of the new window that write_summary
    // opened.
    ++state.repeats;
    return;
  }
  write_(stream, line);
  state.quiet_at = now + period_;
}

void RepeatCollapser::flush(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto entry = kinds_.begin(); entry != kinds_.end();) {
    Kind& state = entry->second;
    // With a one-second period, lines at 0, 0.3 and 0.6 s write the first line and count two
    // repeats. A flush at 1.0 s writes "repeated 2 times" and sets quiet_at to 2.0 s. If nothing
    // comes by then, a later flush erases the kind.
    if (now < state.quiet_at) {
      ++entry;
    } else if (state.repeats > 0) {
      write_summary(entry->first, state, now);
      ++entry;
    } else {
      entry = kinds_.erase(entry);
    }
  }
}

void RepeatCollapser::flush_all(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto& [key, state] : kinds_) {
    if (state.repeats > 0) write_summary(key, state, now);
  }
  kinds_.clear();
}

void log_out_collapsed(std::string_view kind, std::string_view line) {
  shared_collapser().log(RepeatCollapser::Stream::out, kind, line, RepeatCollapser::Clock::now());
}

void log_err_collapsed(std::string_view kind, std::string_view line) {
  shared_collapser().log(RepeatCollapser::Stream::err, kind, line, RepeatCollapser::Clock::now());
}

void flush_collapsed_logs() { shared_collapser().flush_all(RepeatCollapser::Clock::now()); }

}  // namespace vorlo
