#pragma once
// The state every handler works on: configuration, the session map and the
// shutdown signal. Copies share the map and the signal.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "common/watch.h"
#include "proto/keys.h"
#include "remote.pb.h"
#include "src/config.h"
#include "net/rpc/status.h"
#include "src/session.h"

namespace vorlo {

struct SessionMap {
  mutable std::shared_mutex mutex;
  std::unordered_map<proto::grpc::SessionToken, std::shared_ptr<Session>> sessions;
};

// Draws one candidate session token.
using TokenSource = std::function<std::string()>;
TokenSource random_token_source();

// A session found by a controller call, with the shared lock of the session
// map that the call keeps until it answers.
struct FoundSession {
  std::shared_lock<std::shared_mutex> lock;
  std::shared_ptr<Session> session;
};

class VorloServer {
 public:
  VorloServer(Config config, Watch<bool>::Receiver shutdown, TokenSource tokens = random_token_source());

  static VorloServer new_with_shutdown(Config config, Watch<bool>::Receiver shutdown) {
    return VorloServer(config, std::move(shutdown));
  }

  const Config& config() const { return config_; }
  const std::shared_ptr<SessionMap>& sessions() const { return sessions_; }
  const Watch<bool>::Receiver& shutdown() const { return shutdown_; }

  Result<proto::grpc::SessionToken, RpcStatus> new_session() const;
  // Caller holds the session map's exclusive lock.
  Result<proto::grpc::SessionToken, RpcStatus> new_session_locked() const;
  // Caller holds the session map's exclusive lock.
  std::shared_ptr<Session> get_or_create_session_locked(const std::string& token) const;
  std::shared_ptr<Session> get_or_create_session(const std::string& token) const;
  Result<FoundSession, RpcStatus> find_session(const proto::grpc::SessionToken& token) const;
  Result<proto::grpc::InstanceId, RpcStatus> new_viewer_instance(const proto::grpc::SessionToken& token) const;
  // Caller holds the session map's exclusive lock.
  Result<proto::grpc::InstanceId, RpcStatus> new_viewer_instance_locked(const proto::grpc::SessionToken& token) const;

  // Runs the network front until shutdown (defined with the front).
  boost::asio::awaitable<Result<Unit, std::string>> serve() const;

 private:
  Config config_;
  std::shared_ptr<SessionMap> sessions_;
  Watch<bool>::Receiver shutdown_;
  TokenSource tokens_;
};

}  // namespace vorlo
