// Subscriptions' lag lines: the first as the line it always was, then at
// most one a second per line prefix, adding up what was skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/controller/lag_report.h"
#include "tests/server/lag_lines.h"
#include "tests/support/captured_output.h"

namespace {

using vorlo::LagReport;
using namespace std::chrono_literals;

constexpr char kPrefix[] = "[\"c\"] failed to receive update in session \"abcd\": channel lagged by ";

TEST(LagReport, FirstLagAsItComesThenOneSummaryASecond) {
  vorlo::testing::CapturedOutput output;
  LagReport report(kPrefix);
  const auto start = LagReport::Clock::time_point{} + 100s;
  report.lagged(4, start);
  report.lagged(2, start + 100ms);  // held back
  report.lagged(3, start + 900ms);
  report.tick(start + 999ms);       // not yet a second
  report.tick(start + 1s);          // the held ones, added up
  report.lagged(5, start + 1500ms); // held: a line went out within the second
  report.flush();                   // the subscription ends: nothing is lost
  report.lagged(7, start + 10s);    // after a quiet spell, as it comes again
  const std::string err = output.err();
  EXPECT_EQ(err, std::string(kPrefix) + "4\n" +
                     kPrefix + "5 in 2 receives since the last report\n" +
                     kPrefix + "5 in 1 receive since the last report\n" +
                     kPrefix + "7\n");
  EXPECT_EQ(skipped_in(err), 21u);
}

TEST(LagReport, ALagEveryReceiveWritesAboutOneLineASecond) {
  vorlo::testing::CapturedOutput output;
  LagReport report(kPrefix);
  const auto start = LagReport::Clock::time_point{} + 100s;
  // Ten seconds of a subscription that loses 3 of every 4 results at 60 a second.
  for (int tick = 0; tick < 600; ++tick) {
    const auto now = start + tick * 16667us;
    if (tick % 4 == 0) {
      report.lagged(3, now);
    } else {
      report.tick(now);
    }
  }
  report.flush();
  const std::string err = output.err();
  const auto lines = std::count(err.begin(), err.end(), '\n');
  EXPECT_GE(lines, 10);
  EXPECT_LE(lines, 12);
  EXPECT_EQ(skipped_in(err), 150u * 3u);
}

TEST(LagReport, ManySubscriptionsOfOneControllerShareOneLineASecond) {
  constexpr char kOtherController[] = "[\"d\"] failed to receive update in session \"abcd\": channel lagged by ";
  vorlo::testing::CapturedOutput output;
  std::vector<LagReport> viewers(1000, LagReport(kPrefix));
  LagReport other(kOtherController);
  const auto start = LagReport::Clock::time_point{} + 100s;
  // Ten seconds in which every viewer loses 3 of every 4 results at 60 a second.
  for (int tick = 0; tick < 600; ++tick) {
    const auto now = start + tick * 16667us;
    for (auto& viewer : viewers) {
      if (tick % 4 == 0) {
        viewer.lagged(3, now);
      } else {
        viewer.tick(now);
      }
    }
    if (tick == 300) other.lagged(9, now);
  }
  for (auto& viewer : viewers) viewer.flush();
  const std::string err = output.err();
  const auto lines = std::count(err.begin(), err.end(), '\n');
  EXPECT_GE(lines, 11);
  EXPECT_LE(lines, 13);
  EXPECT_EQ(skipped_in(err), 1000u * 150u * 3u + 9u);
  EXPECT_NE(err.find(std::string(kOtherController) + "9\n"), std::string::npos) << err;
}

}  // namespace
