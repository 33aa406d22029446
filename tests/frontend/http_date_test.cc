/*
 * Checks formatting of instants as HTTP dates in the fixed GMT form, and parsing of the three
 * accepted forms into the same instant. Other zones, trailing text, impossible days or hours,
 * unknown months, unpadded days and non-dates parse to nullopt.
 */
#include "net/frontend/http_date.h"

#include <gtest/gtest.h>

namespace vorlo::frontend {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// Expected texts and instants computed with Python's email.utils and calendar.timegm.
TEST(HttpDate, FormatsImfFixdate) {
  EXPECT_EQ(format_http_date(sys_seconds(seconds(1614834367))), "Thu, 04 Mar 2021 05:06:07 GMT");
  EXPECT_EQ(format_http_date(sys_seconds(seconds(951868799))), "Tue, 29 Feb 2000 23:59:59 GMT");
  EXPECT_EQ(format_http_date(sys_seconds(seconds(0))), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDate, ParsesAllThreeFormsAndRejectsTheRest) {
  // The first three cases, one per accepted form, all name this one instant.
  const sys_seconds nov_6_1994(seconds(784111777));
  const struct {
    const char* text;
    std::optional<sys_seconds> expected;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov_6_1994},
      {"Sun Nov  6 08:49:37 1994", nov_6_1994},
      {"Tue, 29 Feb 2000 23:59:59 GMT", sys_seconds(seconds(951868799))},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Mon, 29 Feb 2021 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming the text makes a failure name its case.
    EXPECT_EQ(parse_http_date(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace vorlo::frontend
