#pragma once
// Text renderings of ids and descriptors used in log lines, status messages
// and thread names, plus the status change of an instance record.

#include <string>
#include <string_view>

#include "remote.pb.h"

namespace vorlo {

std::string render(const proto::grpc::InstanceId& id);
std::string render(const proto::grpc::SessionToken& token);
std::string render(const proto::grpc::AudioInputDescriptor& input);
std::string render(const proto::grpc::AudioOutputDescriptor& output);
std::string render(const proto::grpc::AudioAnalyzerDescriptor& analyzer);

// `text` between double quotes with quotes, backslashes and control characters escaped.
std::string quoted_debug(std::string_view text);

// Moves `info` to `state`; connected_since is set on a change to CONNECTED and
// cleared on a change away from it, and kept when the state does not change.
void set_status(proto::grpc::InstanceInfo& info, proto::grpc::InstanceState state);

}  // namespace vorlo
