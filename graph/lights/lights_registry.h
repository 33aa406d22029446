#pragma once
// The lights connections of a session, keyed by target, so they can be
// listed, disconnected and stopped. Its lock is held only for a lookup.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "graph/lights/lights_connection.h"
#include "remote.pb.h"

namespace vorlo {

class LightsRegistry {
 public:
  // Keeps `connection` under its target; returns the connection it replaced, if any.
  std::shared_ptr<LightsConnection> replace(std::shared_ptr<LightsConnection> connection);
  // Removes and returns the connection under `target`, if any.
  std::shared_ptr<LightsConnection> take(const std::string& target);
  std::shared_ptr<LightsConnection> find(const std::string& target) const;

  // Adds every connection's info to `session`, in the order of their targets.
  void list_into(proto::grpc::SessionInfo& session) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LightsConnection>> connections_;
};

}  // namespace vorlo
