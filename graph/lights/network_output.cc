/*
 * Turns a network lights setting into a ready output: the host is resolved to one IPv4 address
 * unless the output is E1.31 multicast, the protocol picks the packet builder for the pixel count,
 * and a non-blocking UDP sender is sized for the largest burst that builder may send. A failure
 * says whether the host or the socket was at fault.
 */
#include "graph/lights/network_output.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <optional>

#include "graph/lights/ddp_packets.h"
#include "graph/lights/e131_packets.h"
#include "graph/lights/lights_target.h"

namespace vorlo {
namespace {

// Takes the first IPv4 address the lookup returns, in host byte order; an empty host or any lookup
// failure gives nothing.
std::optional<std::uint32_t> resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const auto address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return address;
}

}  // namespace

Result<NetworkOutput, NetworkOutputError> open_network_output(const proto::grpc::NetworkLights& network) {
  const std::uint16_t port = network_port(network);
  // Only E1.31 with no host goes without a unicast address, so for DDP `unicast` is always set and
  // the dereference in the DDP branch holds.
  const bool multicast = network.protocol() == proto::grpc::NetworkLights::E131 && network.host().empty();
  std::optional<sockaddr_in> unicast;
  if (!multicast) {
    auto address = resolve_ipv4(network.host());
    if (!address) return err(NetworkOutputError{NetworkOutputError::Kind::unknown_host, network.host()});
    unicast = ipv4_address(*address, port);
  }

  std::unique_ptr<FramePackets> packets;
  if (network.protocol() == proto::grpc::NetworkLights::E131) {
    packets = std::make_unique<E131Packets>(network.pixel_count(), first_universe(network), unicast, port,
                                            process_cid());
  } else {
    packets = std::make_unique<DdpPackets>(network.pixel_count(), *unicast);
  }
  // E1.31 ends a stream with three packets per universe: the socket sizes for those.
  const std::size_t max_packets = E131Packets::kTerminatePackets * packets->packet_count();
  auto sender = UdpFrameSender::open(max_packets);
  if (!sender) return err(NetworkOutputError{NetworkOutputError::Kind::no_socket, sender.error()});
  return NetworkOutput{std::move(packets), std::move(sender).value()};
}

}  // namespace vorlo
