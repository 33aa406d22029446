// Session creation, lookup and viewer id issue on the server state.

#include <gtest/gtest.h>

#include <set>

#include "src/server_state.h"
#include "tests/support/captured_output.h"

namespace {

using vorlo::Config;
using vorlo::StatusCode;
using vorlo::VorloServer;

// The watch starts at false and its sender is a local that goes out of scope on return, so nothing
// in these tests sets it afterwards.
VorloServer make_server(Config config, vorlo::TokenSource tokens = vorlo::random_token_source()) {
  auto [sender, receiver] = vorlo::Watch<bool>::create(false);
  return VorloServer(config, std::move(receiver), std::move(tokens));
}

proto::grpc::SessionToken token(std::string text) {
  proto::grpc::SessionToken t;
  t.set_token(std::move(text));
  return t;
}

TEST(NewSession, TokensAreFourLowercaseLettersAndLogTheCount) {
  auto server = make_server(Config{});
  vorlo::testing::CapturedOutput output;
  std::set<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    auto created = server.new_session();
    ASSERT_TRUE(created.ok());
    const std::string& t = created->token();
    ASSERT_EQ(t.size(), 4u);
    for (char c : t) EXPECT_TRUE(c >= 'a' && c <= 'z') << t;
    tokens.insert(t);
  }
  // Fifty distinct entries in the set means no token was handed out twice.
  EXPECT_EQ(tokens.size(), 50u);
  // Each of these log lines is 21 characters, so the first 42 are the lines of the first two
  // calls, showing the count of sessions before each new one: 0, then 1.
  EXPECT_EQ(output.out().substr(0, 42), "there are 0 sessions\nthere are 1 sessions\n");
}

TEST(NewSession, LimitCountsEveryExistingSession) {
  // A limit of 0 checks that even the very first new_session is refused.
  for (std::size_t limit : {0u, 1u, 2u}) {
    Config config;
    config.start.max_sessions = limit;
    auto server = make_server(config);
    for (std::size_t i = 0; i < limit; ++i) ASSERT_TRUE(server.new_session().ok());
    auto refused = server.new_session();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, StatusCode::unavailable);
    EXPECT_EQ(refused.error().message, "maximum number of sessions (" + std::to_string(limit) + ") exceeded");
    EXPECT_EQ(server.sessions()->sessions.size(), limit);
    // A token the client brings is not counted against the limit.
    server.get_or_create_session("mine");
    EXPECT_EQ(server.sessions()->sessions.size(), limit + 1);
  }
}

TEST(NewSession, GivesUpAfterExactlyOneHundredCollidingCandidates) {
  int drawn = 0;
  // Every draw returns the same token, so once the first session holds it, each later candidate
  // collides.
  auto server = make_server(Config{}, [&drawn] {
    ++drawn;
    return std::string("abcd");
  });
  ASSERT_TRUE(server.new_session().ok());
  // Reset so the count covers only the refused call: 100 draws, all colliding, before it gives up.
  drawn = 0;
  auto refused = server.new_session();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, StatusCode::internal);
  EXPECT_EQ(refused.error().message, "failed to generate a new session token");
  EXPECT_EQ(drawn, 100);
}

TEST(Sessions, GetOrCreateKeepsExistingAndFindReportsMissing) {
  auto server = make_server(Config{});
  auto first = server.get_or_create_session("wxyz");
  auto again = server.get_or_create_session("wxyz");
  EXPECT_EQ(first, again);
  // An unchanged creation time shows the second call returned the stored session rather than
  // building a new one.
  EXPECT_EQ(first->created_at.seconds(), again->created_at.seconds());

  auto found = server.find_session(token("wxyz"));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->session, first);

  auto missing = server.find_session(token("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, StatusCode::not_found);
  EXPECT_EQ(missing.error().message, "session \"none\" does not exist");
}

TEST(Sessions, InfoOfANewSession) {
  auto server = make_server(Config{});
  auto session = server.get_or_create_session("abcd");
  const auto info = session->info();
  EXPECT_EQ(info.session_token().token(), "abcd");
  EXPECT_EQ(info.viewers_size(), 0);
  EXPECT_EQ(info.controllers_size(), 0);
  ASSERT_TRUE(info.has_created_at());
  EXPECT_EQ(info.created_at().seconds(), session->created_at.seconds());
  EXPECT_EQ(info.created_at().nanos(), session->created_at.nanos());
}

TEST(NewViewerInstance, IssuesTheLowestFreeNumberWithinTheLimit) {
  Config config;
  config.start.max_viewers = 2;
  auto server = make_server(config);
  vorlo::testing::CapturedOutput output;
  auto first = server.new_viewer_instance(token("abcd"));
  ASSERT_TRUE(first.ok());
  // Issuing an id does not record a viewer: the call below returns "1" again.
  EXPECT_EQ(first->id(), "1");

  auto session = server.get_or_create_session("abcd");
  // Puts a null entry under the given id straight into the session's viewers map, so that number
  // counts as taken without any viewer stream.
  auto insert = [&](const std::string& id) {
    proto::grpc::InstanceId key;
    key.set_id(id);
    session->viewers->entries.emplace(key, nullptr);
  };
  insert("2");  // a taken number is skipped over
  auto next = server.new_viewer_instance(token("abcd"));
  ASSERT_TRUE(next.ok());
  // With "2" taken and "1" still free, the lowest free number is "1" again.
  EXPECT_EQ(next->id(), "1");
  insert("1");
  // Now "1" and "2" are both taken, so no number from 1 to the limit of 2 is free and the call is
  // refused.
  auto refused = server.new_viewer_instance(token("abcd"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, StatusCode::unavailable);
  EXPECT_EQ(refused.error().message, "maximum number of viewers (2) exceeded");
  // Each issue logs the request line and then the viewer count before issuing (0, then 1 after "2"
  // was inserted); the refused call logs only the request line.
  EXPECT_EQ(output.out(),
            "[viewer] new instance id for session: \"abcd\"\nsession \"abcd\" has 0 viewers\n"
            "[viewer] new instance id for session: \"abcd\"\nsession \"abcd\" has 1 viewers\n"
            "[viewer] new instance id for session: \"abcd\"\n");
}

}  // namespace
