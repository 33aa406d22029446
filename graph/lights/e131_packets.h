#pragma once
// E1.31 (streaming ACN, ANSI E1.31-2018) data packets: 170 RGB pixels (510
// DMX slots) a universe in consecutive universes, priority 100, source name
// "vorlo", one sequence number per universe, and the stream's end as three
// packets per universe with the Stream_Terminated option.

#include <optional>
#include <vector>

#include "graph/lights/frame_packets.h"

namespace vorlo {

using Cid = std::array<std::uint8_t, 16>;

// The component identifier of this server process, drawn once (a random UUID).
const Cid& process_cid();

class E131Packets final : public FramePackets {
 public:
  static constexpr std::uint16_t kDefaultPort = 5568;
  static constexpr std::size_t kPixelsPerUniverse = 170;
  static constexpr std::uint16_t kLastUniverse = 63999;
  static constexpr int kTerminatePackets = 3;

  // Universes from `first_universe` on; to `unicast` when given, else each
  // universe to its multicast group 239.255.hi.lo.
  E131Packets(std::size_t pixel_count, std::uint16_t first_universe, std::optional<sockaddr_in> unicast,
              std::uint16_t port, const Cid& cid);

  // How many universes `pixel_count` pixels take.
  static std::size_t universes_for(std::size_t pixel_count);
  // The multicast group of `universe`, in host order.
  static std::uint32_t multicast_group(std::uint16_t universe);

  std::size_t packet_count() const override { return packets_.size(); }
  std::span<const FramePacket> next_frame() override;
  std::span<const FramePacket> stream_end() override;

 private:
  std::vector<FramePacket> packets_;
  std::vector<FramePacket> stream_end_;
};

}  // namespace vorlo
