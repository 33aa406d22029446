/*
 * Runs the preview feed as a loop: it waits for a frame newer than the last one sent, waits out
 * the pacing timer, then takes the newest frame and sends it to the viewer.
 */
#include "src/controller/lights_preview_feed.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorlo {
namespace {

// 1,000,000 / 30 gives 33,333 microseconds between sends.
constexpr auto kFrameInterval = std::chrono::microseconds(1'000'000 / 30);

}  // namespace

boost::asio::awaitable<void> run_lights_preview_feed(std::shared_ptr<LightsConnection> connection,
                                                     ViewerInbox::Sender viewer) {
  using Clock = std::chrono::steady_clock;
  const PreviewFrames::Watcher watcher(connection->preview());
  // A new timer has already expired, so the first wait returns at once and the first frame goes
  // out without delay.
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  // Starting from the version current when watching began means frames from before the
  // subscription are never sent.
  std::uint64_t seen = watcher.started_at();
  for (;;) {
    if (!co_await watcher.newer_than(seen)) co_return;
    // Frames that came during the pause are passed over for the newest.
    co_await pause.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto frame = co_await watcher.newer_than(seen);
    if (!frame) co_return;
    seen = frame->version;
    proto::grpc::ViewerUpdate update;
    update.mutable_lights_frame()->set_target(connection->target());
    update.mutable_lights_frame()->set_rgb(std::move(frame->rgb));
    if (!co_await viewer.send(std::move(update))) co_return;
    pause.expires_at(Clock::now() + kFrameInterval);
  }
}

}  // namespace vorlo
