#pragma once
// The two workers of a serial lights connection: the colour task turns each
// spectral result into one colour for the ring, the LED thread owns the
// microcontroller and writes the colours it takes from the ring.

#include <chrono>
#include <memory>

#include "common/broadcast.h"
#include "graph/lights/lights_connection.h"
#include "graph/lights/pixel_frame.h"
#include "graph/nodes/analyzer_node.h"
#include "hardware/led_serial_controller.h"

namespace vorlo {

// Starts the detached LED thread for `lights` and the colour task on the
// runtime. The LED thread opens the port once `predecessor` (the connection
// this one replaced on the same port, if any) has let go of it. `port_timeout`
// bounds every read and write on the line.
void start_serial_lights(proto::grpc::Lights lights, PixelFrame frame, broadcast::Receiver<AnalysisItem> results,
                         std::shared_ptr<LightsConnection> connection, std::shared_ptr<LightsConnection> predecessor,
                         std::chrono::milliseconds port_timeout = LEDSerialController::kPortTimeout);

}  // namespace vorlo
