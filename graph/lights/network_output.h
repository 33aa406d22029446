#pragma once
// Where a network lights connection sends: the protocol's packets of one
// frame and the socket they leave by.

#include <memory>
#include <string>

#include "common/result.h"
#include "graph/lights/frame_packets.h"
#include "graph/lights/udp_frame_sender.h"
#include "remote.pb.h"

namespace vorlo {

struct NetworkOutput {
  std::unique_ptr<FramePackets> packets;
  UdpFrameSender sender;
};

struct NetworkOutputError {
  enum class Kind { unknown_host, no_socket };
  Kind kind;
  std::string reason;
};

// Resolves the host (IPv4) and opens the socket. A name lookup may block:
// run this off the runtime.
Result<NetworkOutput, NetworkOutputError> open_network_output(const proto::grpc::NetworkLights& network);

}  // namespace vorlo
