#pragma once
// The worker of a network lights connection: for every spectral result it
// renders a frame and sends it, paced by the results. When the analyzer goes
// or the lights are stopped it sends one black frame and the protocol's end
// of stream, then lets go of its socket.

#include <memory>

#include "common/broadcast.h"
#include "graph/lights/lights_connection.h"
#include "graph/lights/network_output.h"
#include "graph/lights/pixel_frame.h"
#include "graph/nodes/analyzer_node.h"

namespace vorlo {

// Starts the worker on the runtime. It begins sending once `predecessor` (the
// connection this one replaced on the same target, if any) has finished.
void start_network_lights(NetworkOutput output, PixelFrame frame, broadcast::Receiver<AnalysisItem> results,
                          std::shared_ptr<LightsConnection> connection,
                          std::shared_ptr<LightsConnection> predecessor);

}  // namespace vorlo
