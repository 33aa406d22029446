// Network lights: the packet layouts of DDP and E1.31 at the published
// offsets, and a connection that sends to a UDP socket on loopback and ends
// by itself when its analyzer's result channel closes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "graph/lights/ddp_packets.h"
#include "graph/lights/e131_packets.h"
#include "graph/lights/network_lights.h"

namespace vorlo {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Both packet formats store their header fields big-endian.
unsigned be16(const std::uint8_t* at) { return unsigned{at[0]} << 8 | at[1]; }
unsigned be32(const std::uint8_t* at) { return be16(at) << 16 | be16(at + 2); }

// A DDP packet carries at most 480 pixels (1440 bytes), so 1000 pixels split into 1440, 1440 and
// 120 bytes.
TEST(DdpPackets, CutFramesInto480PixelsAtByteOffsetsPushingTheLast) {
  const struct {
    std::size_t pixels;
    std::vector<std::size_t> lengths;
  } cases[] = {{1, {3}}, {480, {1440}}, {1000, {1440, 1440, 120}}, {10000, std::vector<std::size_t>(20, 1440)}};
  for (const auto& c : cases) {
    DdpPackets ddp(c.pixels, ipv4_address(0x7F000001, 4048));
    auto lengths = c.lengths;
    // 10000 pixels fill 20 full packets, and the remaining 30000 - 28800 = 1200 bytes form a 21st.
    if (c.pixels == 10000) lengths.push_back(3 * 10000 - 20 * 1440);
    const auto frame = ddp.next_frame();
    ASSERT_EQ(frame.size(), lengths.size()) << c.pixels;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const auto* h = frame[i].header.data();
      const bool last = i + 1 == frame.size();
      EXPECT_EQ(frame[i].header_size, 10u);
      EXPECT_EQ(h[0], last ? 0x41 : 0x40) << "version 1, push only on the last packet";
      EXPECT_EQ(h[2], 0x0B) << "RGB, 8 bits a colour";
      EXPECT_EQ(h[3], 1) << "the default output device";
      // The header offset and data_offset both count bytes into the frame, summed from the lengths
      // before them.
      EXPECT_EQ(be32(h + 4), offset);
      EXPECT_EQ(be16(h + 8), lengths[i]);
      EXPECT_EQ(frame[i].data_offset, offset);
      EXPECT_EQ(frame[i].data_size, lengths[i]);
      offset += lengths[i];
    }
  }
}

// 1000 pixels make three packets a frame, so six frames give 18 sequence numbers: 1 to 15, then 1,
// 2 and 3.
TEST(DdpPackets, NumberPacketsOneToFifteenAndAgain) {
  DdpPackets ddp(1000, ipv4_address(0x7F000001, 4048));
  Bytes sequences;
  for (int frame = 0; frame < 6; ++frame) {
    for (const auto& packet : ddp.next_frame()) sequences.push_back(packet.header[1]);
  }
  for (std::size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], i % 15 + 1);
}

TEST(E131Packets, FillConsecutiveUniversesWithTheirOwnSequences) {
  const Cid cid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // 400 pixels need 1200 bytes, which fill two universes of 510 slots and a third of 180. The
  // first frame is discarded so the sequence byte shows 2.
  E131Packets multicast(400, 63997, std::nullopt, 5568, cid);
  multicast.next_frame();
  const auto frame = multicast.next_frame();
  ASSERT_EQ(frame.size(), 3u);
  const unsigned slots[] = {510, 510, 180};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* h = frame[i].header.data();
    // The header is 126 bytes; each length field at 16, 38 and 115 holds the 0x7000 flags plus the
    // byte count from its own offset to the end of the packet.
    const std::size_t size = 126 + slots[i];
    EXPECT_EQ(be16(h), 0x0010u);
    EXPECT_EQ(Bytes(h + 4, h + 16), (Bytes{'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0}));
    EXPECT_EQ(be16(h + 16), 0x7000 | (size - 16));
    EXPECT_EQ(be32(h + 18), 4u);
    EXPECT_EQ(Bytes(h + 22, h + 38), Bytes(cid.begin(), cid.end()));
    EXPECT_EQ(be16(h + 38), 0x7000 | (size - 38));
    EXPECT_EQ(be32(h + 40), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 44)), "vorlo");
    EXPECT_EQ(h[108], 100) << "priority";
    EXPECT_EQ(h[111], 2) << "the second frame of this universe";
    EXPECT_EQ(h[112], 0) << "options";
    // Universes count up from the one given, one per packet.
    EXPECT_EQ(be16(h + 113), 63997 + i);
    EXPECT_EQ(be16(h + 115), 0x7000 | (size - 115));
    EXPECT_EQ(Bytes(h + 117, h + 123), (Bytes{0x02, 0xA1, 0, 0, 0, 1}));
    EXPECT_EQ(be16(h + 123), 1 + slots[i]);
    EXPECT_EQ(h[125], 0) << "DMX start code";
    // Without a host, each packet goes to the multicast group 239.255 with its universe number in
    // the low 16 bits.
    EXPECT_EQ(ntohl(frame[i].destination.sin_addr.s_addr), (239u << 24 | 255u << 16 | (63997 + i)));
    EXPECT_EQ(ntohs(frame[i].destination.sin_port), 5568);
  }
  // stream_end sends three rounds over all three universes with the Stream_Terminated option,
  // round r carrying sequence 3 + r after the two frames sent.
  const auto end = multicast.stream_end();
  ASSERT_EQ(end.size(), 9u);
  for (std::size_t i = 0; i < end.size(); ++i) {
    EXPECT_EQ(end[i].header[112], 0x40) << "Stream_Terminated";
    EXPECT_EQ(end[i].header[111], 3 + i / 3);
  }
}

// Receives on a loopback UDP socket.
class UdpReceiver {
 public:
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back for the sender
  // to target.
  UdpReceiver() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address = ipv4_address(0x7F000001, 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    timeval timeout{0, 200'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~UdpReceiver() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

  // Every datagram until none came for 200 ms.
  std::vector<Bytes> drain() {
    std::vector<Bytes> datagrams;
    Bytes buffer(2048);
    // recv fails once the 200 ms receive timeout passes with nothing arriving, which ends the
    // loop; datagrams larger than 2048 bytes would be cut short.
    for (ssize_t n; (n = ::recv(fd_, buffer.data(), buffer.size(), 0)) > 0;) {
      datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return datagrams;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// 24 full bands at peak 0.8, which is full scale for the level colour.
AnalysisItem loud_result() {
  proto::audio::analysis::AudioAnalysisResult result;
  for (int band = 0; band < 24; ++band) result.mutable_spectral()->add_bands(1.0f);
  result.mutable_spectral()->set_peak(0.8f);
  return result;
}

// 200 pixels need 600 bytes, so E1.31 uses two universes, 1 and 2.
TEST(NetworkLights, EndWithABlackFrameAndTheStreamsEndWhenTheAnalyzerGoes) {
  UdpReceiver receiver;
  proto::grpc::NetworkLights network;
  network.set_protocol(proto::grpc::NetworkLights::E131);
  network.set_host("127.0.0.1");
  network.set_port(receiver.port());
  network.set_pixel_count(200);
  auto output = open_network_output(network);
  ASSERT_TRUE(output.ok());
  auto [sender, results] = broadcast::channel<AnalysisItem>(3);
  auto connection = std::make_shared<LightsConnection>("e131:test", proto::grpc::AudioAnalyzerDescriptor(),
                                                       proto::grpc::LIGHTS_EFFECT_LEVEL, 200);
  start_network_lights(std::move(output).value(), PixelFrame(proto::grpc::LIGHTS_EFFECT_LEVEL, 200, 1.0f),
                       std::move(results), connection, nullptr);
  // A result sent before the worker subscribes would be missed, which would change the frame count
  // checked below.
  std::this_thread::sleep_for(50ms);  // the worker subscribes before results come
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sender.send(loud_result()));
    std::this_thread::sleep_for(16ms);
  }
  { auto gone = std::move(sender); }
  ASSERT_TRUE(connection->wait_finished(1s));

  const auto datagrams = receiver.drain();
  // Per universe (1 and 2): three lit frames, one black, three terminating.
  ASSERT_EQ(datagrams.size(), 2u * 7);
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    const Bytes& d = datagrams[i];
    // Datagrams alternate between universes 1 and 2, so every two form a round: rounds 0 to 2 are
    // lit, round 3 is black and rounds 4 to 6 terminate the stream.
    const std::size_t round = i / 2;
    EXPECT_EQ(be16(d.data() + 113), 1 + i % 2);
    EXPECT_EQ(d[112], round >= 4 ? 0x40 : 0) << i;
    const bool lit = std::any_of(d.begin() + 126, d.end(), [](std::uint8_t b) { return b != 0; });
    EXPECT_EQ(lit, round < 3) << i;
  }
  EXPECT_EQ(connection->info().state(), proto::grpc::LIGHTS_STOPPED);
  // frames_sent counts the three lit frames and the black one, but not the termination packets.
  EXPECT_EQ(connection->info().frames_sent(), 4u);
}

}  // namespace
}  // namespace vorlo
