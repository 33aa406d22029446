#pragma once
// What subscriptions say about the results they skipped, bounded: the first
// lag after a quiet second is written as it comes; later ones are added up and
// written at most once a second, as the same line with what was skipped since
// the line before and in how many receives. Subscriptions whose lines read the
// same (one controller's subscriptions in one session) share that bound, so a
// thousand lagging viewers still make about one line a second. Adding up the
// "lagged by" counts of all lines gives every result skipped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vorlo {

class LagReport {
 public:
  using Clock = std::chrono::steady_clock;

  // `prefix` is the line up to the count: "[C] failed to receive update in
  // session T: channel lagged by ".
  explicit LagReport(const std::string& prefix);

  void lagged(std::uint64_t missed, Clock::time_point now);
  // Writes what was held back once its second is over. Called on every receive.
  void tick(Clock::time_point now);
  // Writes what was held back, now.
  void flush();

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;
};

}  // namespace vorlo
