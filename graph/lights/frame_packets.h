#pragma once
// How a network protocol cuts a frame of RGB bytes into datagrams: each packet
// is a protocol header followed by a slice of the frame, sent to one address.
// The headers are laid out once per connection; a frame only advances their
// sequence numbers, so framing allocates nothing.

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorlo {

struct FramePacket {
  static constexpr std::size_t kMaxHeaderSize = 126;  // E1.31's, with the DMX start code

  std::array<std::uint8_t, kMaxHeaderSize> header{};
  std::size_t header_size = 0;
  std::size_t data_offset = 0;  // into the frame's RGB bytes
  std::size_t data_size = 0;
  sockaddr_in destination{};
};

class FramePackets {
 public:
  virtual ~FramePackets() = default;
  // Packets in one frame.
  virtual std::size_t packet_count() const = 0;
  // The packets of the next frame, sequence numbers advanced.
  virtual std::span<const FramePacket> next_frame() = 0;
  // What tells the receiver the stream has ended, sent after the last frame
  // with the same pixels; empty when the protocol has no such packets.
  virtual std::span<const FramePacket> stream_end() = 0;
};

// An IPv4 address and port, both in host order.
sockaddr_in ipv4_address(std::uint32_t address, std::uint16_t port);

}  // namespace vorlo
