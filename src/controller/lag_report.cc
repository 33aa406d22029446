#include "src/controller/lag_report.h"

#include "common/log.h"

namespace vorlo {

LagReport::LagReport(std::string prefix, Clock::duration period) : prefix_(std::move(prefix)), period_(period) {}

void LagReport::lagged(std::uint64_t missed, Clock::time_point now) {
  skipped_ += missed;
  if (now >= quiet_after_ && held_lags_ == 0) {
    log_err(prefix_ + std::to_string(missed));
    quiet_after_ = now + period_;
    return;
  }
  held_results_ += missed;
  ++held_lags_;
  tick(now);
}

void LagReport::tick(Clock::time_point now) {
  if (held_lags_ == 0 || now < quiet_after_) return;
  flush();
  quiet_after_ = now + period_;
}

void LagReport::flush() {
  if (held_lags_ == 0) return;
  log_err(prefix_ + std::to_string(held_results_) + " in " + std::to_string(held_lags_) +
          (held_lags_ == 1 ? " receive" : " receives") + " since the last report");
  held_results_ = 0;
  held_lags_ = 0;
}

}  // namespace vorlo
