#pragma once
// What one subscription says about the results it skipped, bounded: the first
// lag after a quiet second is written as it comes; later ones are added up and
// written at most once a second, as the same line with what was skipped since
// the line before and in how many receives. Adding up the "lagged by" counts of
// all lines gives every result the subscription skipped.

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlo {

class LagReport {
 public:
  using Clock = std::chrono::steady_clock;

  // `prefix` is the line up to the count: "[C] failed to receive update in
  // session T: channel lagged by ".
  explicit LagReport(std::string prefix, Clock::duration period = std::chrono::seconds(1));

  void lagged(std::uint64_t missed, Clock::time_point now);
  // Writes what was held back once its second is over. Called on every receive.
  void tick(Clock::time_point now);
  // Writes what was held back, now.
  void flush();

  std::uint64_t skipped() const { return skipped_; }

 private:
  std::string prefix_;
  Clock::duration period_;
  Clock::time_point quiet_after_{};  // lags until then are held back
  std::uint64_t held_results_ = 0;
  std::uint64_t held_lags_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace vorlo
