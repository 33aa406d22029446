#pragma once
// Who is calling: the "session-token" and "instance-id" request metadata.

#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "remote.pb.h"
#include "net/rpc/metadata.h"
#include "net/rpc/status.h"

namespace vorlo {

// The first value under `key`, which must be visible ASCII or tab.
Result<std::string, RpcStatus> extract_metadata(const Metadata& metadata, std::string_view key);

Result<proto::grpc::SessionToken, RpcStatus> extract_session_token(const Metadata& metadata);
Result<proto::grpc::InstanceId, RpcStatus> extract_instance_id(const Metadata& metadata);

// The token first: when it fails, the instance id is not examined.
Result<std::pair<proto::grpc::SessionToken, proto::grpc::InstanceId>, RpcStatus> extract_session_instance(
    const Metadata& metadata);

// For the calls that only announce themselves: reads the caller's identity,
// prints `prefix` + T + " " + I (both quoted) and answers Empty.
Result<proto::grpc::Empty, RpcStatus> announce_identity(const Metadata& metadata, std::string_view prefix);

}  // namespace vorlo
