/*
 * Checks how session-token and instance-id are taken from request metadata, including the exact
 * invalid_argument messages a client receives when one is missing or cannot be decoded.
 */
#include <gtest/gtest.h>

#include "src/identity.h"

namespace {

using vorlo::Metadata;
using vorlo::StatusCode;

// Entries are added in the given order, so a key that is listed twice appears twice in the
// metadata.
Metadata metadata(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Metadata m;
  for (const auto& [k, v] : entries) m.add(k, v);
  return m;
}

// Keys match regardless of case, and the first of two duplicate tokens wins; empty values and
// surrounding whitespace are kept, but non-ASCII bytes, DEL and a newline make the token fail to
// decode.
TEST(Identity, ExtractsAndRefusesAsTheClientSees) {
  const struct {
    Metadata metadata;
    bool ok;
    std::string message_or_value;
  } cases[] = {
      {metadata({}), false, "missing \"session-token\" metadata"},
      {metadata({{"session-token", "abcd"}}), true, "abcd"},
      {metadata({{"Session-Token", "abcd"}}), true, "abcd"},
      {metadata({{"session-token", ""}}), true, ""},
      {metadata({{"session-token", " a\tb "}}), true, " a\tb "},
      {metadata({{"session-token", "first"}, {"session-token", "second"}}), true, "first"},
      {metadata({{"session-token", "gr\xc3\xbc\xc3\x9f"}}), false, "failed to decode \"session-token\" metadata"},
      {metadata({{"session-token", std::string("a\x7f", 2)}}), false,
       "failed to decode \"session-token\" metadata"},
      {metadata({{"session-token", "a\nb"}}), false, "failed to decode \"session-token\" metadata"},
  };
  for (const auto& c : cases) {
    auto token = vorlo::extract_session_token(c.metadata);
    ASSERT_EQ(token.ok(), c.ok) << c.message_or_value;
    if (c.ok) {
      EXPECT_EQ(token->token(), c.message_or_value);
    } else {
      EXPECT_EQ(token.error().code, StatusCode::invalid_argument);
      EXPECT_EQ(token.error().message, c.message_or_value);
    }
  }
}

TEST(Identity, SessionTokenIsCheckedBeforeInstanceId) {
  auto none = vorlo::extract_session_instance(metadata({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "missing \"session-token\" metadata");

  auto token_only = vorlo::extract_session_instance(metadata({{"session-token", "abcd"}}));
  ASSERT_FALSE(token_only.ok());
  EXPECT_EQ(token_only.error().message, "missing \"instance-id\" metadata");

  // Both values are bad here, yet only the token's error is reported, because the token is checked
  // first.
  auto bad_token = vorlo::extract_session_instance(metadata({{"session-token", "\xff"}, {"instance-id", "\xff"}}));
  ASSERT_FALSE(bad_token.ok());
  EXPECT_EQ(bad_token.error().message, "failed to decode \"session-token\" metadata");

  // The instance-id entry comes before the token, so the order of the entries does not decide
  // which one is checked first.
  auto both = vorlo::extract_session_instance(metadata({{"instance-id", "7"}, {"session-token", "abcd"}}));
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->first.token(), "abcd");
  EXPECT_EQ(both->second.id(), "7");
}

}  // namespace
