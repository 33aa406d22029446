#pragma once
// Shared state behind reader-writer locks. The server's locks are held only
// in synchronous stretches (never across a co_await), so plain locks serve.

#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace vorlo {

template <typename T>
struct Locked {
  template <typename... Args>
  explicit Locked(Args&&... args) : value(std::forward<Args>(args)...) {}
  mutable std::shared_mutex mutex;
  T value;
};

// A map behind its own lock whose entries each sit behind their own lock.
template <typename Key, typename Value>
struct LockedMap {
  mutable std::shared_mutex mutex;
  std::unordered_map<Key, std::shared_ptr<Locked<Value>>> entries;
};

}  // namespace vorlo
