#pragma once
// The calls on a session's lights beyond connecting them: each in its own file.

#include "net/rpc/methods.h"
#include "src/server_state.h"

namespace vorlo {

boost::asio::awaitable<Result<proto::grpc::Empty, RpcStatus>> disconnect_lights(
    const VorloServer& server, const Metadata& metadata, const proto::grpc::DisconnectLightsRequest& request);

Result<proto::grpc::Empty, RpcStatus> subscribe_to_lights(const VorloServer& server, const Metadata& metadata,
                                                          const proto::grpc::SubscribeToLightsRequest& request);

}  // namespace vorlo
