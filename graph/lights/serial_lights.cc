#include "graph/lights/serial_lights.h"

#include <array>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.h"
#include "common/log_repeats.h"
#include "common/runtime.h"
#include "graph/lights/color_ring.h"
#include "graph/lights/spectral_results.h"
#include "hardware/stop_signal.h"

namespace vorlo {
namespace {

// A port can take a whole line timeout to let go of after a stop.
constexpr auto kPredecessorWait = LEDSerialController::kPortTimeout + std::chrono::seconds(2);

boost::asio::awaitable<void> run_color_task(broadcast::Receiver<AnalysisItem> results, PixelFrame frame,
                                            std::shared_ptr<ColorRing> colors,
                                            std::shared_ptr<LightsConnection> connection) {
  while (auto result = co_await next_spectral_result(results, *connection)) {
    const auto rgb = frame.render(result->spectral());
    // A closed ring means the LED thread has ended: nothing takes colours any more.
    if (!colors->push({rgb[0], rgb[1], rgb[2]})) break;
  }
  // The analyzer is gone (or the lights were stopped): the LED thread lets go of the port.
  connection->stop();
}

// The steps of the LED thread; a failure of one is logged and the next goes on.
void drive_leds(LEDSerialController& controller, ColorRing& colors, LightsConnection& connection) {
  // Failures that come after a stop are the stop's doing, not the line's.
  auto report = [&](const std::string& line, auto log) {
    if (connection.stop_requested()) return;
    log(line);
    connection.failed(line);
  };
  const auto once = [](const std::string& line) { log_out(line); };
  if (auto connected = controller.connect(); !connected) {
    report("connect failed: " + error_text(connected.error()), once);
  }
  if (connection.stop_requested()) return;
  if (auto configured = controller.configure(); !configured) {
    report("configure failed: " + error_text(configured.error()), once);
  }
  while (auto color = colors.pop()) {
    if (auto updated = controller.update_color(*color); updated) {
      connection.frame_sent(std::array{color->red, color->green, color->blue});
    } else {
      // A lost device fails every colour: the repeats are counted, not written.
      report("failed to update color: " + error_text(updated.error()),
             [](const std::string& line) { log_out_collapsed(line); });
    }
  }
}

void run_led_thread(proto::grpc::Lights lights, std::shared_ptr<ColorRing> colors,
                    std::shared_ptr<StopSignal> stop, std::shared_ptr<LightsConnection> connection,
                    std::shared_ptr<LightsConnection> predecessor, std::chrono::milliseconds port_timeout) {
  if (predecessor) predecessor->wait_finished(kPredecessorWait);
  auto controller = LEDSerialController::create(std::move(lights), kLEDSerialSettings, port_timeout, stop);
  if (!controller) {
    log_out("error: " + error_text(controller.error()));
    colors->close();
    connection->finish(error_text(controller.error()));
    return;
  }
  drive_leds(*controller, *colors, *connection);
  colors->close();
  const std::string target = connection->target();
  // The port closes here, before the connection counts as finished.
  { auto released = std::move(controller); }
  connection->finish();
  log_out("stopped lights " + target);
}

}  // namespace

void start_serial_lights(proto::grpc::Lights lights, PixelFrame frame, broadcast::Receiver<AnalysisItem> results,
                         std::shared_ptr<LightsConnection> connection, std::shared_ptr<LightsConnection> predecessor,
                         std::chrono::milliseconds port_timeout) {
  auto colors = std::make_shared<ColorRing>();
  auto stop = StopSignal::create();
  connection->on_stop([colors, stop] {
    colors->close();
    if (stop) stop->raise();
  });
  std::thread(run_led_thread, std::move(lights), colors, stop, connection, std::move(predecessor), port_timeout)
      .detach();
  boost::asio::co_spawn(runtime_executor(),
                        run_color_task(std::move(results), std::move(frame), colors, std::move(connection)),
                        boost::asio::detached);
}

}  // namespace vorlo
