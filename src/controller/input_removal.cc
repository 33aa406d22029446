/*
 * Removes an input and what reads from it: outputs, then analyzers, are stopped and erased one map
 * at a time, each under its own exclusive lock, and only then the input itself.
 */
#include "src/controller/input_removal.h"

#include <mutex>

#include "graph/nodes/analyzer_node.h"
#include "graph/nodes/input_node.h"
#include "graph/nodes/output_node.h"
#include "src/controller/node_maps.h"

namespace vorlo {

bool remove_input_with_dependents(const Session& session, const proto::grpc::AudioInputDescriptor& input) {
  // Checking first means a missing input leaves the outputs and analyzers untouched.
  if (!session.input_streams->entries.contains(input)) return false;
  {
    std::unique_lock lock(session.output_streams->mutex);
    stop_and_erase_if(*session.output_streams, [&](const auto& output) { return output.input() == input; });
  }
  {
    std::unique_lock lock(session.analyzers->mutex);
    stop_and_erase_if(*session.analyzers, [&](const auto& analyzer) { return analyzer.input() == input; });
  }
  return stop_and_erase(*session.input_streams, input);
}

}  // namespace vorlo
