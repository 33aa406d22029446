/*
 * Owns a non-blocking UDP socket and fixed arrays of message headers and gather pieces; each send
 * fills them for a batch of packets and hands the batch to sendmmsg, going on from wherever the
 * kernel stopped.
 */
#include "graph/lights/udp_frame_sender.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vorlo {

Result<UdpFrameSender, std::string> UdpFrameSender::open(std::size_t max_packets) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return err(std::string(std::strerror(errno)));
  return UdpFrameSender(fd, max_packets);
}

UdpFrameSender::UdpFrameSender(int fd, std::size_t max_packets)
    : fd_(fd), messages_(max_packets), pieces_(2 * max_packets) {}

// The moved-from sender's descriptor becomes -1, so only one destructor closes the socket.
UdpFrameSender::UdpFrameSender(UdpFrameSender&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      messages_(std::move(other.messages_)),
      pieces_(std::move(other.pieces_)) {}

UdpFrameSender::~UdpFrameSender() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t, std::string> UdpFrameSender::send_from(std::span<const FramePacket> packets,
                                                           std::span<const std::uint8_t> rgb, std::size_t first) {
  while (first < packets.size()) {
    // Batches are capped by the array size: with 10 packets and room for 4, batches of 4, 4 and 2
    // go out as `first` moves 0, 4, 8, 10.
    const std::size_t count = std::min(packets.size() - first, messages_.size());
    for (std::size_t i = 0; i < count; ++i) {
      const FramePacket& packet = packets[first + i];
      iovec* piece = &pieces_[2 * i];
      piece[0] = {const_cast<std::uint8_t*>(packet.header.data()), packet.header_size};
      piece[1] = {const_cast<std::uint8_t*>(rgb.data() + packet.data_offset), packet.data_size};
      msghdr& message = messages_[i].msg_hdr;
      // Cleared for each packet so no field from an earlier batch is left over.
      message = {};
      message.msg_name = const_cast<sockaddr_in*>(&packet.destination);
      message.msg_namelen = sizeof packet.destination;
      message.msg_iov = piece;
      message.msg_iovlen = 2;
    }
    const int sent = ::sendmmsg(fd_, messages_.data(), static_cast<unsigned>(count), 0);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // A full buffer is not a failure: the caller gets the index to resume from, such as 8 when
      // the third batch would block.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return first;
      return err(std::string(std::strerror(errno)));
    }
    first += static_cast<std::size_t>(sent);
  }
  return first;
}

}  // namespace vorlo
