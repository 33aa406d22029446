/*
 * Links two halves through a ColorRing. A coroutine turns each spectral analysis result into one
 * colour and pushes it. A detached thread opens the serial LED controller and writes whatever
 * colour the ring hands out next. Results without a spectrum are skipped, while lagging and
 * analysis errors are logged and the loop goes on.
 */
#include "graph/lights/lights_workers.h"

#include <thread>

#include "common/log.h"
#include "common/log_repeats.h"
#include "proto/render.h"
#include "graph/lights/color.h"

namespace vorlo {

boost::asio::awaitable<void> run_lights_color_task(broadcast::Receiver<AnalysisItem> results,
                                                   std::shared_ptr<ColorRing> colors) {
  for (;;) {
    auto received = co_await results.recv();
    // A lagged receiver lost some results but can keep reading; only the next one matters for the
    // colour.
    if (auto* lagged = std::get_if<broadcast::Lagged>(&received)) {
      log_err("output receive error: " + broadcast::debug_text(*lagged));
      continue;
    }
    if (std::holds_alternative<broadcast::Closed>(received)) {
      // Only happens once the analyzer is gone; waiting again would spin.
      log_err("output receive error: " + broadcast::debug_text(broadcast::Closed{}));
      co_return;
    }
    const auto& item = std::get<AnalysisItem>(received);
    if (!item.ok()) {
      log_err("output receive error: AudioAnalysisError(" + quoted_debug(item.error().text) + ")");
      continue;
    }
    if (!item->has_spectral()) continue;
    const auto& spectral = item->spectral();
    // The repeated protobuf field is passed as a span over its own storage, lowest band first.
    colors->push(color_from_spectrum({spectral.bands().data(), static_cast<std::size_t>(spectral.bands_size())},
                                     spectral.peak()));
  }
}

void start_led_thread(proto::grpc::Lights lights, std::shared_ptr<ColorRing> colors) {
  std::thread([lights = std::move(lights), colors = std::move(colors)]() mutable {
    auto controller = LEDSerialController::create(std::move(lights), kLEDSerialSettings);
    if (!controller) {
      log_out("error: " + error_text(controller.error()));
      return;
    }
    // Connect and configure failures are logged, but the loop still starts, and each update then
    // reports its own error.
    if (auto connected = controller->connect(); !connected) {
      log_out("connect failed: " + error_text(connected.error()));
    }
    if (auto configured = controller->configure(); !configured) {
      log_out("configure failed: " + error_text(configured.error()));
    }
    for (;;) {
      // pop sleeps until the colour task pushes, so this loop is paced by the analysis and the
      // controller's replies.
      if (auto updated = controller->update_color(colors->pop()); !updated) {
        log_out_collapsed("failed to update color: " + error_text(updated.error()));
      }
    }
  }).detach();
}

}  // namespace vorlo
