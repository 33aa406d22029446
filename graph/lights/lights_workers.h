#pragma once
// The two workers of one lights connection: the colour task turns spectral
// results into colours, the LED thread writes them to the strips.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "common/broadcast.h"
#include "remote.pb.h"
#include "graph/nodes/analyzer_node.h"
#include "graph/lights/color_ring.h"

namespace vorlo {

boost::asio::awaitable<void> run_lights_color_task(broadcast::Receiver<AnalysisItem> results,
                                                   std::shared_ptr<ColorRing> colors);

// Starts the detached LED thread that owns the controller of `lights`.
void start_led_thread(proto::grpc::Lights lights, std::shared_ptr<ColorRing> colors);

}  // namespace vorlo
