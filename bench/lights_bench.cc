// Building and sending one lights frame: the effect renders the pixels, the
// protocol frames them, one sendmmsg puts them on loopback to a bound
// receiver (drained outside the timing). Counters: packets per frame.
//
//   build/bench/lights_bench

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "graph/lights/ddp_packets.h"
#include "graph/lights/e131_packets.h"
#include "graph/lights/pixel_frame.h"
#include "graph/lights/udp_frame_sender.h"

namespace {

using namespace vorlo;

// A non-blocking UDP socket on loopback, on a port the kernel picks, that takes the benchmark's
// packets so each send has a real receiver.
class Receiver {
 public:
  Receiver() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
    // Asks for a 16 MiB receive buffer to hold the packets that queue up between drains.
    const int size = 16 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Port 0 lets the kernel choose a port; getsockname then writes the chosen port back into
    // address_.
    address_ = ipv4_address(0x7F000001, 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    socklen_t length = sizeof address_;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~Receiver() { ::close(fd_); }
  const sockaddr_in& address() const { return address_; }
  void drain() {
    char buffer[2048];
    // The socket is non-blocking, so recv returns -1 once the queue is empty and the loop stops.
    while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
    }
  }

 private:
  int fd_;
  sockaddr_in address_{};
};

std::vector<float> music_like_bands() {
  std::vector<float> bands(24);
  // The values repeat every seven bands: 0.05, 0.09, and so on up to 0.29.
  for (std::size_t i = 0; i < bands.size(); ++i) bands[i] = 0.05f + 0.04f * static_cast<float>(i % 7);
  return bands;
}

std::unique_ptr<FramePackets> packets_for(bool e131, std::size_t pixels, const sockaddr_in& to) {
  if (e131) return std::make_unique<E131Packets>(pixels, 1, to, ntohs(to.sin_port), process_cid());
  return std::make_unique<DdpPackets>(pixels, to);
}

void BuildAndSendFrame(benchmark::State& state) {
  // The first argument picks the format (1 for E1.31, 0 for DDP) and the second the pixel count;
  // ArgsProduct runs all four pairs.
  const bool e131 = state.range(0) == 1;
  const auto pixels = static_cast<std::size_t>(state.range(1));
  Receiver receiver;
  auto packets = packets_for(e131, pixels, receiver.address());
  auto sender = UdpFrameSender::open(packets->packet_count()).value();
  PixelFrame frame(proto::grpc::LIGHTS_EFFECT_SPECTRUM, pixels, 1.0f);
  const auto bands = music_like_bands();
  float peak = 0.1f;
  for (auto _ : state) {
    const auto rgb = frame.render({bands, peak});
    const auto sent = sender.send_from(packets->next_frame(), rgb, 0);
    // A failed send or a short packet count marks the run as failed.
    if (!sent || *sent != packets->packet_count()) state.SkipWithError("the socket did not take the whole frame");
    // The peak climbs by 0.01 from 0.1 until it passes 0.5 and then wraps, so consecutive frames
    // render differently.
    peak = peak > 0.5f ? 0.1f : peak + 0.01f;
    state.PauseTiming();
    // Draining frees the receiver's queue for the next frame and stays out of the timing.
    receiver.drain();
    state.ResumeTiming();
  }
  state.counters["packets_per_frame"] = static_cast<double>(packets->packet_count());
  state.SetLabel(e131 ? "E1.31" : "DDP");
}

void RenderEffect(benchmark::State& state) {
  const auto effect = static_cast<proto::grpc::LightsEffect>(state.range(0));
  PixelFrame frame(effect, static_cast<std::size_t>(state.range(1)), 0.8f);
  const auto bands = music_like_bands();
  // Passing the pixel data to DoNotOptimize keeps the render from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(frame.render({bands, 0.3f}).data());
  state.SetLabel(proto::grpc::LightsEffect_Name(effect));
}

BENCHMARK(BuildAndSendFrame)->ArgsProduct({{0, 1}, {1000, 10000}})->Unit(benchmark::kMicrosecond);
// Effects 0 to 3, each at 10000 pixels.
BENCHMARK(RenderEffect)->ArgsProduct({{0, 1, 2, 3}, {10000}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
