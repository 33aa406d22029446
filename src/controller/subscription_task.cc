#include "src/controller/subscription_task.h"

#include <boost/asio/this_coro.hpp>

#include "common/log.h"
#include "common/log_repeats.h"
#include "src/controller/lag_report.h"
#include "src/viewer/result_update.h"

namespace vorlo {

boost::asio::awaitable<void> run_subscription_task(SubscriptionTask task) {
  // An ended subscription cancels the wait for room in the inbox; the task
  // looks at why itself instead of being thrown out of that wait.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  LagReport lags("[" + task.caller + "] failed to receive update in session " + task.token + ": channel lagged by ");
  std::uint64_t counter = 0;
  for (;;) {
    auto received = co_await task.results.recv_shared();
    if (task.subscription->ended) break;
    const auto now = LagReport::Clock::now();
    if (auto* lagged = std::get_if<broadcast::Lagged>(&received)) {
      lags.lagged(lagged->missed, now);
      continue;
    }
    lags.tick(now);
    if (std::holds_alternative<broadcast::Closed>(received)) {
      // The analyzer is gone: so is the subscription.
      lags.flush();
      log_err("[" + task.caller + "] failed to receive update in session " + task.token + ": channel closed");
      task.subscription->ended = true;
      co_return;
    }
    const AnalysisItem& item = *std::get<std::shared_ptr<const AnalysisItem>>(received);
    if (!item.ok()) continue;
    // Named, not built inside the co_await: GCC 12 destroys such temporaries twice.
    ViewerInboxItem update = EncodedUpdate{encode_result_update(item.encoded, counter)};
    if (co_await task.viewer.send(std::move(update))) {
      ++counter;
    } else if (task.subscription->ended) {
      break;
    } else {
      log_err_collapsed("[" + task.caller + "] failed to send update to viewer " + task.viewer_id + " in session " +
                        task.token + ": channel closed");
    }
  }
  lags.flush();
}

}  // namespace vorlo
