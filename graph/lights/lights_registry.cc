/*
 * Keeps at most one connection per target in an ordered map. Each method holds the mutex only for
 * the map access and hands out shared_ptrs, so callers stop or query connections after unlocking.
 */
#include "graph/lights/lights_registry.h"

#include <utility>
#include <vector>

namespace vorlo {

std::shared_ptr<LightsConnection> LightsRegistry::replace(std::shared_ptr<LightsConnection> connection) {
  std::lock_guard lock(mutex_);
  // operator[] adds an empty slot for a new target, so the exchange returns null when nothing was
  // replaced.
  auto& slot = connections_[connection->target()];
  return std::exchange(slot, std::move(connection));
}

std::shared_ptr<LightsConnection> LightsRegistry::take(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(target);
  if (found == connections_.end()) return nullptr;
  auto connection = std::move(found->second);
  connections_.erase(found);
  return connection;
}

std::shared_ptr<LightsConnection> LightsRegistry::find(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(target);
  return found == connections_.end() ? nullptr : found->second;
}

void LightsRegistry::list_into(proto::grpc::SessionInfo& session) const {
  std::vector<std::shared_ptr<LightsConnection>> listed;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [target, connection] : connections_) listed.push_back(connection);
  }
  // info() takes each connection's own lock, so it runs on copied pointers after the registry lock
  // is released.
  for (const auto& connection : listed) *session.add_lights() = connection->info();
}

}  // namespace vorlo
