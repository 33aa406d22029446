#pragma once
// The names of lights targets, as sessions list them and DisconnectLights
// takes them: "serial:/dev/ttyUSB0", "ddp:10.0.0.7:4048", "e131:10.0.0.7:5568/1"
// (multicast E1.31 names the first universe's group).

#include <cstdint>
#include <string>

#include "remote.pb.h"

namespace vorlo {

std::string serial_target(const std::string& port);
std::string network_target(const proto::grpc::NetworkLights& network);

// The protocol's own port when none is given.
std::uint16_t network_port(const proto::grpc::NetworkLights& network);
// E1.31's first universe: 1 when none is given.
std::uint16_t first_universe(const proto::grpc::NetworkLights& network);

}  // namespace vorlo
