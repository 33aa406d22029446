/*
 * Builds a sockaddr_in from host-order values, turning address and port into network order.
 */
#include "graph/lights/frame_packets.h"

#include <arpa/inet.h>

namespace vorlo {

sockaddr_in ipv4_address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = htonl(address);
  result.sin_port = htons(port);
  return result;
}

}  // namespace vorlo
