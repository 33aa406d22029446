#pragma once
// What a client's viewer stream reports to its owner, whichever transport
// carries it. Called on the client's own threads.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "remote.pb.h"

namespace vorlo::testing {

// Request metadata as (key, value) pairs.
using MetadataPairs = std::vector<std::pair<std::string, std::string>>;

struct ViewerStreamEvents {
  std::function<void(const proto::grpc::ViewerUpdate&)> on_update = [](const auto&) {};
  // The stream's end: the gRPC status code and message.
  std::function<void(int code, const std::string& message)> on_end = [](int, const std::string&) {};
};

inline constexpr char kConnectPath[] = "/proto.grpc.RemoteViewer/Connect";

}  // namespace vorlo::testing
