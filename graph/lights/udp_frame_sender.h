#pragma once
// Sends the packets of a frame from one non-blocking UDP socket, as many as
// the kernel takes per call (sendmmsg), each packet's header and its slice of
// the frame gathered without copying. Arrays are sized for the largest frame
// up front, so a send allocates nothing.

#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "graph/lights/frame_packets.h"

namespace vorlo {

class UdpFrameSender {
 public:
  // A socket for frames of at most `max_packets` packets. Fails with the system's reason.
  static Result<UdpFrameSender, std::string> open(std::size_t max_packets);

  UdpFrameSender(UdpFrameSender&& other) noexcept;
  UdpFrameSender& operator=(UdpFrameSender&&) = delete;
  UdpFrameSender(const UdpFrameSender&) = delete;
  ~UdpFrameSender();

  // Sends packets[first..] with `rgb` as the frame. The index of the first
  // packet not sent: packets.size() when all went, less when the socket's
  // buffer is full (wait until writable, then send the rest). A failure
  // carries the system's reason.
  Result<std::size_t, std::string> send_from(std::span<const FramePacket> packets,
                                             std::span<const std::uint8_t> rgb, std::size_t first);

  int fd() const { return fd_; }

 private:
  UdpFrameSender(int fd, std::size_t max_packets);

  int fd_;
  std::vector<mmsghdr> messages_;
  std::vector<iovec> pieces_;  // two per packet: header, then data
};

}  // namespace vorlo
