#pragma once
// DDP (Distributed Display Protocol, as published by its authors): a 10-byte
// header - version 1, push flag on the last packet of a frame, a 4-bit
// sequence number, data type RGB 8 bits per colour, the default output device,
// the byte offset into the display and the data length - then at most 480 RGB
// pixels.

#include <vector>

#include "graph/lights/frame_packets.h"

namespace vorlo {

class DdpPackets final : public FramePackets {
 public:
  static constexpr std::uint16_t kDefaultPort = 4048;
  static constexpr std::size_t kHeaderSize = 10;
  static constexpr std::size_t kPixelsPerPacket = 480;

  DdpPackets(std::size_t pixel_count, sockaddr_in destination);

  std::size_t packet_count() const override { return packets_.size(); }
  std::span<const FramePacket> next_frame() override;
  std::span<const FramePacket> stream_end() override { return {}; }

 private:
  std::vector<FramePacket> packets_;
  std::uint8_t sequence_ = 0;  // 1..15 once sending; 0 means "not used" on the wire
};

}  // namespace vorlo
