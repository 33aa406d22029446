/*
 * Cuts a frame of RGB pixels into DDP packets whose headers are filled once in the constructor.
 * next_frame only rewrites each header's sequence byte on every call, and stream_end adds no
 * packets.
 */
#include "graph/lights/ddp_packets.h"

#include <algorithm>

namespace vorlo {
namespace {

constexpr std::uint8_t kVersion1 = 0x40;
constexpr std::uint8_t kPush = 0x01;
constexpr std::uint8_t kRgb8Bit = 0x0B;  // type 1 (RGB), 8 bits per element
constexpr std::uint8_t kDefaultOutputDevice = 1;

}  // namespace

DdpPackets::DdpPackets(std::size_t pixel_count, sockaddr_in destination) {
  const std::size_t bytes = 3 * pixel_count;
  const std::size_t bytes_per_packet = 3 * kPixelsPerPacket;
  // Example: 1000 pixels are 3000 bytes, cut at offsets 0, 1440 and 2880 into 1440, 1440 and 120
  // bytes; zero pixels give no packets at all.
  for (std::size_t offset = 0; offset < bytes; offset += bytes_per_packet) {
    FramePacket& packet = packets_.emplace_back();
    packet.header_size = kHeaderSize;
    packet.data_offset = offset;
    packet.data_size = std::min(bytes_per_packet, bytes - offset);
    packet.destination = destination;
    auto& h = packet.header;
    // Only the slice that reaches the frame's last byte gets the push flag, so a frame of three
    // packets flags the third alone.
    const bool last = offset + packet.data_size == bytes;
    h[0] = static_cast<std::uint8_t>(kVersion1 | (last ? kPush : 0));
    h[2] = kRgb8Bit;
    h[3] = kDefaultOutputDevice;
    // The byte offset goes big-endian into bytes 4 to 7 and the data length into 8 and 9; byte 1,
    // the sequence, is left to next_frame.
    h[4] = static_cast<std::uint8_t>(offset >> 24);
    h[5] = static_cast<std::uint8_t>(offset >> 16);
    h[6] = static_cast<std::uint8_t>(offset >> 8);
    h[7] = static_cast<std::uint8_t>(offset);
    h[8] = static_cast<std::uint8_t>(packet.data_size >> 8);
    h[9] = static_cast<std::uint8_t>(packet.data_size);
  }
}

std::span<const FramePacket> DdpPackets::next_frame() {
  // One sequence number per packet, so a receiver can tell lost or reordered ones.
  for (FramePacket& packet : packets_) {
    // Counting from 0 this gives 1, 2, ... 15, then 1 again, and it runs on across frames, so 0
    // never appears once sending.
    sequence_ = static_cast<std::uint8_t>(sequence_ % 15 + 1);
    packet.header[1] = sequence_;
  }
  return packets_;
}

}  // namespace vorlo
