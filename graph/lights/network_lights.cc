#include "graph/lights/network_lights.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "common/off_runtime.h"
#include "common/runtime.h"
#include "graph/lights/spectral_results.h"

namespace vorlo {
namespace {

namespace asio = boost::asio;

// A replaced connection ends at its next result; this bounds the wait for it.
constexpr auto kPredecessorWait = std::chrono::seconds(2);

// Sends every packet of one frame, waiting for room in the socket's buffer
// when it is full. The failure carries the system's reason.
asio::awaitable<Result<Unit, std::string>> send_frame(UdpFrameSender& sender, asio::posix::stream_descriptor& socket,
                                                      std::span<const FramePacket> packets,
                                                      std::span<const std::uint8_t> rgb) {
  std::size_t next = 0;
  for (;;) {
    auto sent = sender.send_from(packets, rgb, next);
    if (!sent) co_return err(std::move(sent).error());
    next = *sent;
    if (next == packets.size()) co_return Unit{};
    auto [ec] = co_await socket.async_wait(asio::posix::stream_descriptor::wait_write,
                                           asio::as_tuple(asio::use_awaitable));
    if (ec) co_return err(ec.message());
  }
}

asio::awaitable<void> run_network_lights(NetworkOutput output, PixelFrame frame,
                                         broadcast::Receiver<AnalysisItem> results,
                                         std::shared_ptr<LightsConnection> connection,
                                         std::shared_ptr<LightsConnection> predecessor) {
  if (predecessor) {
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    auto wait = [predecessor] { return predecessor->wait_finished(kPredecessorWait); };
    co_await run_off_runtime(std::move(wait), kPredecessorWait + std::chrono::seconds(1));
  }
  // Waits for room in the socket's buffer; the sender keeps owning the descriptor.
  asio::posix::stream_descriptor socket(co_await asio::this_coro::executor, output.sender.fd());
  const std::string& target = connection->target();

  while (auto result = co_await next_spectral_result(results, *connection)) {
    const auto rgb = frame.render(result->spectral());
    if (auto sent = co_await send_frame(output.sender, socket, output.packets->next_frame(), rgb); sent) {
      connection->frame_sent(rgb);
    } else if (connection->failed("failed to send to " + target + ": " + sent.error())) {
      log_err("failed to send lights frame to " + target + ": " + sent.error());
    }
  }

  // Receivers keep showing the last frame they got: leave the lights dark.
  const auto black = frame.black();
  auto last = co_await send_frame(output.sender, socket, output.packets->next_frame(), black);
  if (last) last = co_await send_frame(output.sender, socket, output.packets->stream_end(), black);
  socket.release();
  if (last) connection->frame_sent(black);
  connection->finish();
  log_out("stopped lights " + target);
}

}  // namespace

void start_network_lights(NetworkOutput output, PixelFrame frame, broadcast::Receiver<AnalysisItem> results,
                          std::shared_ptr<LightsConnection> connection,
                          std::shared_ptr<LightsConnection> predecessor) {
  asio::co_spawn(runtime_executor(),
                 run_network_lights(std::move(output), std::move(frame), std::move(results), std::move(connection),
                                    std::move(predecessor)),
                 asio::detached);
}

}  // namespace vorlo
