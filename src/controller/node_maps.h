#pragma once
// Lookups and inserts on a session's node maps, shared by the audio-graph
// calls. The caller holds the map's lock as the lock order asks.

#include <memory>
#include <string>

#include "common/result.h"
#include "src/locked.h"
#include "net/rpc/status.h"

namespace vorlo {

// The entry under `key`, or null. Caller holds the map's lock (shared or exclusive).
template <typename Key, typename Value>
std::shared_ptr<Locked<Value>> find_entry(const LockedMap<Key, Value>& map, const Key& key) {
  auto found = map.entries.find(key);
  return found == map.entries.end() ? nullptr : found->second;
}

// Starts `node` and stores it under its descriptor, unless that descriptor is
// taken (then the node is dropped unstarted). Caller holds the map's exclusive lock.
template <typename Key, typename Node>
Result<Key, RpcStatus> start_and_insert(LockedMap<Key, std::shared_ptr<Node>>& map, std::shared_ptr<Node> node,
                                        const std::string& duplicate_message) {
  Key descriptor = node->descriptor();
  if (map.entries.contains(descriptor)) return err(already_exists(duplicate_message));
  node->start();
  map.entries.emplace(descriptor, std::make_shared<Locked<std::shared_ptr<Node>>>(std::move(node)));
  return descriptor;
}

}  // namespace vorlo
