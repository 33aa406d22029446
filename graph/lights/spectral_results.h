#pragma once
// What every lights worker does with its analyzer's results: wait for the next
// spectral one, report lags and analysis errors, skip other results, and stop
// when the analyzer is gone or the lights were stopped.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "common/broadcast.h"
#include "graph/lights/lights_connection.h"
#include "graph/nodes/analyzer_node.h"

namespace vorlo {

// The next spectral result; nothing once the result channel has closed or
// `connection` was stopped (noticed at the next result, about every 16 ms).
boost::asio::awaitable<std::optional<proto::audio::analysis::AudioAnalysisResult>> next_spectral_result(
    broadcast::Receiver<AnalysisItem>& results, const LightsConnection& connection);

}  // namespace vorlo
