#pragma once
// The audio graph part of a session's listing: its inputs, outputs and
// analyzers, and which of them ended on their own and why.

#include "remote.pb.h"
#include "src/session.h"

namespace vorlo {

void list_audio_graph(const Session& session, proto::grpc::SessionInfo& info);

}  // namespace vorlo
