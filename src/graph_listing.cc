/*
 * Fills a session's listing with the descriptors of its input streams, output streams and
 * analyzers. For each map, list_nodes holds that map's shared lock while it walks the map. It adds
 * every descriptor to the listed field. When a node's failure() holds a value, it also adds a
 * StoppedAudioNode; the `place` callback picks which descriptor field of that entry is set.
 */
#include "src/graph_listing.h"

#include <mutex>

#include "graph/nodes/analyzer_node.h"
#include "graph/nodes/input_node.h"
#include "graph/nodes/output_node.h"

namespace vorlo {
namespace {

using proto::grpc::StoppedAudioNode;

// Lists every node of `map` into `listed`, and those that ended into `stopped`.
// `place` puts a descriptor into a StoppedAudioNode.
template <typename Key, typename Node, typename Listed, typename Place>
void list_nodes(const LockedMap<Key, std::shared_ptr<Node>>& map, Listed* listed,
                google::protobuf::RepeatedPtrField<StoppedAudioNode>& stopped, Place place) {
  std::shared_lock lock(map.mutex);
  for (const auto& [descriptor, entry] : map.entries) {
    *listed->Add() = descriptor;
    // A node with no failure appears only in the listed field.
    if (auto failure = entry->value->failure()) {
      StoppedAudioNode& node = *stopped.Add();
      *place(node) = descriptor;
      node.set_reason(*failure);
    }
  }
}

}  // namespace

void list_audio_graph(const Session& session, proto::grpc::SessionInfo& info) {
  // All three kinds share one stopped list: inputs first, then outputs, then analyzers. The order
  // within each kind follows the unordered map.
  auto& stopped = *info.mutable_stopped();
  list_nodes(*session.input_streams, info.mutable_inputs(), stopped,
             [](StoppedAudioNode& node) { return node.mutable_input(); });
  list_nodes(*session.output_streams, info.mutable_outputs(), stopped,
             [](StoppedAudioNode& node) { return node.mutable_output(); });
  list_nodes(*session.analyzers, info.mutable_analyzers(), stopped,
             [](StoppedAudioNode& node) { return node.mutable_analyzer(); });
}

}  // namespace vorlo
