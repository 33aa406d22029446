#include "graph/lights/e131_packets.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace vorlo {
namespace {

constexpr std::size_t kHeaderSize = 126;  // root, framing and DMP layers up to the start code
constexpr std::size_t kSlotsPerUniverse = 3 * E131Packets::kPixelsPerUniverse;
constexpr std::uint8_t kPacketIdentifier[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr char kSourceName[] = "vorlo";
constexpr std::uint8_t kPriority = 100;
constexpr std::uint8_t kStreamTerminated = 0x40;
// Header offsets of the fields that change after the layout.
constexpr std::size_t kSequenceAt = 111;
constexpr std::size_t kOptionsAt = 112;

void put16(std::uint8_t* at, std::size_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  put16(at, value >> 16);
  put16(at + 2, value & 0xFFFF);
}

// A PDU's flags (0x7) and its length, counted from `layer_start` to the packet's end.
void put_flags_and_length(std::uint8_t* header, std::size_t layer_start, std::size_t packet_size) {
  put16(header + layer_start, 0x7000 | (packet_size - layer_start));
}

void lay_out_header(FramePacket& packet, std::uint16_t universe, const Cid& cid) {
  std::uint8_t* h = packet.header.data();
  const std::size_t size = kHeaderSize + packet.data_size;
  // Root layer.
  put16(h + 0, 0x0010);  // preamble size
  put16(h + 2, 0x0000);  // post-amble size
  std::memcpy(h + 4, kPacketIdentifier, sizeof kPacketIdentifier);
  put_flags_and_length(h, 16, size);
  put32(h + 18, 0x00000004);  // VECTOR_ROOT_E131_DATA
  std::memcpy(h + 22, cid.data(), cid.size());
  // Framing layer.
  put_flags_and_length(h, 38, size);
  put32(h + 40, 0x00000002);  // VECTOR_E131_DATA_PACKET
  std::memcpy(h + 44, kSourceName, sizeof kSourceName);  // null-padded to 64 bytes
  h[108] = kPriority;
  put16(h + 109, 0);  // no synchronization universe
  put16(h + 113, universe);
  // DMP layer.
  put_flags_and_length(h, 115, size);
  h[117] = 0x02;       // VECTOR_DMP_SET_PROPERTY
  h[118] = 0xA1;       // address and data type
  put16(h + 119, 0);   // first property address
  put16(h + 121, 1);   // address increment
  put16(h + 123, 1 + packet.data_size);  // the start code and the slots
  h[125] = 0x00;       // DMX start code
}

}  // namespace

const Cid& process_cid() {
  static const Cid cid = [] {
    std::random_device random;
    Cid drawn{};
    for (auto& byte : drawn) byte = static_cast<std::uint8_t>(random());
    drawn[6] = static_cast<std::uint8_t>((drawn[6] & 0x0F) | 0x40);  // UUID version 4
    drawn[8] = static_cast<std::uint8_t>((drawn[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return drawn;
  }();
  return cid;
}

std::size_t E131Packets::universes_for(std::size_t pixel_count) {
  return (pixel_count + kPixelsPerUniverse - 1) / kPixelsPerUniverse;
}

std::uint32_t E131Packets::multicast_group(std::uint16_t universe) {
  return (239u << 24) | (255u << 16) | universe;
}

E131Packets::E131Packets(std::size_t pixel_count, std::uint16_t first_universe,
                         std::optional<sockaddr_in> unicast, std::uint16_t port, const Cid& cid) {
  const std::size_t bytes = 3 * pixel_count;
  for (std::size_t offset = 0, universe = first_universe; offset < bytes;
       offset += kSlotsPerUniverse, ++universe) {
    FramePacket& packet = packets_.emplace_back();
    packet.header_size = kHeaderSize;
    packet.data_offset = offset;
    packet.data_size = std::min(kSlotsPerUniverse, bytes - offset);
    packet.destination =
        unicast ? *unicast : ipv4_address(multicast_group(static_cast<std::uint16_t>(universe)), port);
    lay_out_header(packet, static_cast<std::uint16_t>(universe), cid);
  }
}

std::span<const FramePacket> E131Packets::next_frame() {
  for (FramePacket& packet : packets_) ++packet.header[kSequenceAt];
  return packets_;
}

std::span<const FramePacket> E131Packets::stream_end() {
  stream_end_.clear();
  for (int round = 0; round < kTerminatePackets; ++round) {
    for (FramePacket& packet : packets_) {
      ++packet.header[kSequenceAt];
      FramePacket& terminating = stream_end_.emplace_back(packet);
      terminating.header[kOptionsAt] |= kStreamTerminated;
    }
  }
  return stream_end_;
}

}  // namespace vorlo
