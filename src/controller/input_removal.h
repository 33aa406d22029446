#pragma once
// Taking an input out of a session with everything built on it.

#include "remote.pb.h"
#include "src/session.h"

namespace vorlo {

// The input's outputs and analyzers stop first (and with the analyzers their
// subscribers and lights), then the input; false when the session has no such
// input. Caller holds the session's input_streams lock exclusively; the
// outputs' and analyzers' locks are taken here, in order.
bool remove_input_with_dependents(const Session& session, const proto::grpc::AudioInputDescriptor& input);

}  // namespace vorlo
