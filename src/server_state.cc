/*
 * Holds the session map behind a reader-writer lock and creates sessions and viewer instance ids
 * in it. Each public method takes the map lock and calls its _locked twin, which callers already
 * holding the exclusive lock call directly. find_session instead hands its shared lock to the
 * caller inside FoundSession. By default, tokens are four random lowercase letters from a
 * TokenSource.
 */
#include "src/server_state.h"

#include <mutex>
#include <random>

#include "common/log.h"
#include "proto/render.h"

namespace vorlo {

TokenSource random_token_source() {
  // The engine is seeded once. The shared mutex lets copies of the source draw from one engine
  // without racing.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  auto mutex = std::make_shared<std::mutex>();
  return [engine, mutex] {
    std::uniform_int_distribution<int> letter(0, 25);
    std::lock_guard lock(*mutex);
    std::string token(4, 'a');
    // Each letter is 'a' plus 0 to 25, giving 26**4 = 456976 possible tokens.
    for (char& c : token) c = static_cast<char>('a' + letter(*engine));
    return token;
  };
}

VorloServer::VorloServer(Config config, Watch<bool>::Receiver shutdown, TokenSource tokens)
    : config_(config),
      sessions_(std::make_shared<SessionMap>()),
      shutdown_(std::move(shutdown)),
      tokens_(std::move(tokens)) {}

Result<proto::grpc::SessionToken, RpcStatus> VorloServer::new_session() const {
  std::unique_lock lock(sessions_->mutex);
  return new_session_locked();
}

Result<proto::grpc::SessionToken, RpcStatus> VorloServer::new_session_locked() const {
  constexpr int kCandidates = 100;
  const std::size_t count = sessions_->sessions.size();
  log_out("there are " + std::to_string(count) + " sessions");
  // An unset limit means no cap. With a limit of 3 and 3 sessions present, the call is refused.
  if (config_.start.max_sessions && count >= *config_.start.max_sessions) {
    return err(unavailable("maximum number of sessions (" + std::to_string(*config_.start.max_sessions) +
                           ") exceeded"));
  }
  // Up to 100 draws are tried. A token already in use is skipped; if all 100 collide, the call
  // fails with INTERNAL.
  for (int attempt = 0; attempt < kCandidates; ++attempt) {
    proto::grpc::SessionToken token;
    token.set_token(tokens_());
    if (sessions_->sessions.contains(token)) continue;
    sessions_->sessions.emplace(token, std::make_shared<Session>(token.token(), config_));
    return token;
  }
  return err(internal_error("failed to generate a new session token"));
}

std::shared_ptr<Session> VorloServer::get_or_create_session_locked(const std::string& token) const {
  proto::grpc::SessionToken key;
  key.set_token(token);
  // operator[] inserts an empty slot for an unknown token, which is then filled, so any token gets
  // a session.
  auto& slot = sessions_->sessions[key];
  if (!slot) slot = std::make_shared<Session>(token, config_);
  return slot;
}

std::shared_ptr<Session> VorloServer::get_or_create_session(const std::string& token) const {
  std::unique_lock lock(sessions_->mutex);
  return get_or_create_session_locked(token);
}

Result<FoundSession, RpcStatus> VorloServer::find_session(const proto::grpc::SessionToken& token) const {
  std::shared_lock lock(sessions_->mutex);
  auto found = sessions_->sessions.find(token);
  if (found == sessions_->sessions.end()) {
    return err(not_found("session " + render(token) + " does not exist"));
  }
  auto session = found->second;
  // The lock moves into the result, so the map stays shared-locked until the caller drops
  // FoundSession.
  return FoundSession{std::move(lock), std::move(session)};
}

Result<proto::grpc::InstanceId, RpcStatus> VorloServer::new_viewer_instance(
    const proto::grpc::SessionToken& token) const {
  std::unique_lock lock(sessions_->mutex);
  return new_viewer_instance_locked(token);
}

Result<proto::grpc::InstanceId, RpcStatus> VorloServer::new_viewer_instance_locked(
    const proto::grpc::SessionToken& token) const {
  log_out("[viewer] new instance id for session: " + render(token));
  // An unknown token gets a new session here, before the viewer limit is checked.
  auto session = get_or_create_session_locked(token.token());
  std::unique_lock viewers_lock(session->viewers->mutex);
  const std::size_t count = session->viewers->entries.size();
  if (config_.start.max_viewers && count >= *config_.start.max_viewers) {
    return err(unavailable("maximum number of viewers (" + std::to_string(*config_.start.max_viewers) +
                           ") exceeded"));
  }
  log_out("session " + render(token) + " has " + std::to_string(count) + " viewers");
  // The smallest unused number from 1 is chosen. With ids "1" and "3" present, count is 2: "1" is
  // taken, so "2" is returned. The id is only chosen, not inserted.
  for (std::size_t candidate = 1; candidate <= count + 1; ++candidate) {
    proto::grpc::InstanceId id;
    id.set_id(std::to_string(candidate));
    if (!session->viewers->entries.contains(id)) return id;
  }
  return err(internal_error("failed to generate instance id"));
}

}  // namespace vorlo
