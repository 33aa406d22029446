#pragma once
// The input a call builds on (an output or an analyzer): it must exist and
// still capture.

#include <memory>

#include "common/result.h"
#include "graph/nodes/input_node.h"
#include "net/rpc/status.h"
#include "proto/render.h"
#include "src/controller/node_maps.h"

namespace vorlo {

using InputEntry = std::shared_ptr<Locked<std::shared_ptr<AudioInputNode>>>;

// Caller holds the session's input_streams lock.
inline Result<InputEntry, RpcStatus> find_running_input(const Session& session,
                                                        const proto::grpc::AudioInputDescriptor& descriptor) {
  auto entry = find_entry(*session.input_streams, descriptor);
  if (!entry) return err(not_found("no input " + render(descriptor) + " found"));
  if (entry->value->failure()) {
    return err(failed_precondition("input " + render(descriptor) + " has stopped: add it again"));
  }
  return entry;
}

}  // namespace vorlo
