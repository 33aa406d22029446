#pragma once
// The checks of a lights request that need nothing but the request, in the
// order the refusals are made: the target first, then how it is driven.

#include "common/result.h"
#include "net/rpc/status.h"
#include "remote.pb.h"

namespace vorlo {

inline constexpr std::uint32_t kMaxLightPixels = 100000;

// The request's `lights`, present and sound apart from its host name, which
// only a lookup can check.
Result<Unit, RpcStatus> check_lights(const proto::grpc::ConnectLightsToAudioAnalyzerRequest& request);

// The brightness asked for: 1 when absent.
float brightness_of(const proto::grpc::Lights& lights);

}  // namespace vorlo
