/*
 * Loops on the broadcast receiver until it yields a spectral result, logging lags and analysis
 * errors and going on past them.
 */
#include "graph/lights/spectral_results.h"

#include "common/log.h"
#include "proto/render.h"

namespace vorlo {

boost::asio::awaitable<std::optional<proto::audio::analysis::AudioAnalysisResult>> next_spectral_result(
    broadcast::Receiver<AnalysisItem>& results, const LightsConnection& connection) {
  while (!connection.stop_requested()) {
    auto received = co_await results.recv();
    if (auto* lagged = std::get_if<broadcast::Lagged>(&received)) {
      log_err("output receive error: " + broadcast::debug_text(*lagged));
      continue;
    }
    if (std::holds_alternative<broadcast::Closed>(received)) break;  // the analyzer was removed
    auto& item = std::get<AnalysisItem>(received);
    if (!item.ok()) {
      log_err("output receive error: AudioAnalysisError(" + quoted_debug(item.error().text) + ")");
      continue;
    }
    // The stop is checked again after the wait, so a stop that came during it yields nothing
    // rather than one more frame.
    if (item->has_spectral() && !connection.stop_requested()) co_return std::move(item).value();
  }
  co_return std::nullopt;
}

}  // namespace vorlo
