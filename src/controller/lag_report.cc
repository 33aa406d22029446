#include "src/controller/lag_report.h"

#include <atomic>
#include <map>
#include <mutex>

#include "common/log.h"

namespace vorlo {
namespace {

constexpr auto kPeriod = std::chrono::seconds(1);

}  // namespace

// The lines of one prefix, shared by every report that writes it.
struct LagReport::Lines {
  explicit Lines(std::string prefix) : prefix(std::move(prefix)) {}
  ~Lines();

  // The live Lines of each prefix; an entry goes with its last report.
  struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Lines>, std::less<>> lines;
  };
  static Registry& registry() {
    static Registry* shared = new Registry();  // leaked: reports may end after static destruction
    return *shared;
  }

  void tick_locked(Clock::time_point now) {
    if (held_lags == 0 || now < quiet_after) return;
    flush_locked();
    quiet_after = now + kPeriod;
  }

  void flush_locked() {
    if (held_lags == 0) return;
    log_err(prefix + std::to_string(held_results) + " in " + std::to_string(held_lags) +
            (held_lags == 1 ? " receive" : " receives") + " since the last report");
    held_results = 0;
    held_lags = 0;
  }

  const std::string prefix;
  std::mutex mutex;
  Clock::time_point quiet_after{};  // lags until then are held back
  std::uint64_t held_results = 0;
  // Read without the lock by every receive, which mostly finds nothing held.
  std::atomic<std::uint64_t> held_lags = 0;
};

LagReport::Lines::~Lines() {
  flush_locked();  // the last report is gone: nobody else holds the lock
  Registry& all = registry();
  std::lock_guard lock(all.mutex);
  // A report made since this one expired may already own the entry anew.
  if (auto found = all.lines.find(prefix); found != all.lines.end() && found->second.expired()) {
    all.lines.erase(found);
  }
}

LagReport::LagReport(const std::string& prefix) {
  Lines::Registry& all = Lines::registry();
  std::lock_guard lock(all.mutex);
  std::weak_ptr<Lines>& entry = all.lines[prefix];
  lines_ = entry.lock();
  if (!lines_) {
    lines_ = std::make_shared<Lines>(prefix);
    entry = lines_;
  }
}

void LagReport::lagged(std::uint64_t missed, Clock::time_point now) {
  std::lock_guard lock(lines_->mutex);
  if (now >= lines_->quiet_after && lines_->held_lags == 0) {
    log_err(lines_->prefix + std::to_string(missed));
    lines_->quiet_after = now + kPeriod;
    return;
  }
  lines_->held_results += missed;
  ++lines_->held_lags;
  lines_->tick_locked(now);
}

void LagReport::tick(Clock::time_point now) {
  if (lines_->held_lags.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(lines_->mutex);
  lines_->tick_locked(now);
}

void LagReport::flush() {
  std::lock_guard lock(lines_->mutex);
  lines_->flush_locked();
}

}  // namespace vorlo
