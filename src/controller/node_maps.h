#pragma once
// Lookups, inserts and removals on a session's node maps, shared by the
// audio-graph calls. The caller holds the map's lock as the lock order asks.

#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "net/rpc/status.h"
#include "src/locked.h"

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

// Stops every node whose key `doomed` picks and takes it out of the map.
// Caller holds the map's exclusive lock.
template <typename Key, typename Node, typename Pick>
void stop_and_erase_if(LockedMap<Key, std::shared_ptr<Node>>& map, Pick doomed) {
  std::erase_if(map.entries, [&](const auto& entry) {
    if (!doomed(entry.first)) return false;
    entry.second->value->stop();
    return true;
  });
}

// Stops the node under `key` and takes it out; false when there is none.
// Caller holds the map's exclusive lock.
template <typename Key, typename Node>
bool stop_and_erase(LockedMap<Key, std::shared_ptr<Node>>& map, const Key& key) {
  auto found = map.entries.find(key);
  if (found == map.entries.end()) return false;
  found->second->value->stop();
  map.entries.erase(found);
  return true;
}

// Takes out the node under `key` if it ended on its own, so that it can be
// added again. Caller holds the map's exclusive lock.
template <typename Key, typename Node>
void erase_if_ended(LockedMap<Key, std::shared_ptr<Node>>& map, const Key& key) {
  if (auto entry = find_entry(map, key); entry && entry->value->failure()) stop_and_erase(map, key);
}

}  // namespace vorlo
