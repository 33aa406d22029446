/*
 * Builds the names sessions key connections by, filling in protocol defaults: the port, the first
 * universe, and, for E1.31 without a host, the first universe's multicast group.
 */
#include "graph/lights/lights_target.h"

#include <arpa/inet.h>

#include "graph/lights/ddp_packets.h"
#include "graph/lights/e131_packets.h"

namespace vorlo {
namespace {

std::string dotted(std::uint32_t address) {
  // inet_ntop expects network order, so the host-order address is converted first.
  in_addr in{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

}  // namespace

std::string serial_target(const std::string& port) { return "serial:" + port; }

std::uint16_t network_port(const proto::grpc::NetworkLights& network) {
  if (network.port() != 0) return static_cast<std::uint16_t>(network.port());
  return network.protocol() == proto::grpc::NetworkLights::E131 ? E131Packets::kDefaultPort
                                                                 : DdpPackets::kDefaultPort;
}

std::uint16_t first_universe(const proto::grpc::NetworkLights& network) {
  // A universe of 0 counts as unset and becomes 1.
  return network.universe() == 0 ? 1 : static_cast<std::uint16_t>(network.universe());
}

std::string network_target(const proto::grpc::NetworkLights& network) {
  const std::string port = std::to_string(network_port(network));
  // DDP names keep the host exactly as given, with no default.
  if (network.protocol() != proto::grpc::NetworkLights::E131) return "ddp:" + network.host() + ":" + port;
  const std::uint16_t universe = first_universe(network);
  const std::string host =
      network.host().empty() ? dotted(E131Packets::multicast_group(universe)) : network.host();
  return "e131:" + host + ":" + port + "/" + std::to_string(universe);
}

}  // namespace vorlo
