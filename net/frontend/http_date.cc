#include "net/frontend/http_date.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace vorlo::frontend {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the fixed layout of a timestamp from left to right; any mismatch
// leaves it failed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && rest_.empty(); }

  void literal(std::string_view expected) {
    if (rest_.substr(0, expected.size()) != expected) ok_ = false;
    skip(expected.size());
  }

  // A day name is only checked to be letters: the date itself is what counts.
  void day_name() {
    std::size_t n = 0;
    while (n < rest_.size() && std::isalpha(static_cast<unsigned char>(rest_[n]))) ++n;
    if (n < 3) ok_ = false;
    skip(n);
  }

  unsigned month() {
    for (unsigned m = 0; m < kMonths.size(); ++m) {
      if (rest_.substr(0, 3) == kMonths[m]) {
        skip(3);
        return m + 1;
      }
    }
    ok_ = false;
    return 0;
  }

  // Exactly `digits` decimal digits; a leading space stands for a zero where
  // the asctime form pads the day.
  int number(std::size_t digits, bool space_padded = false) {
    if (rest_.size() < digits) {
      ok_ = false;
      return 0;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char c = rest_[i];
      if (c == ' ' && space_padded && i == 0) continue;
      if (c < '0' || c > '9') ok_ = false;
      value = value * 10 + (c - '0');
    }
    skip(digits);
    return value;
  }

  seconds time_of_day() {
    const int h = number(2);
    literal(":");
    const int m = number(2);
    literal(":");
    const int s = number(2);
    if (h > 23 || m > 59 || s > 60) ok_ = false;
    return hours(h) + minutes(m) + seconds(s);
  }

 private:
  void skip(std::size_t n) { rest_.remove_prefix(std::min(n, rest_.size())); }

  std::string_view rest_;
  bool ok_ = true;
};

std::optional<sys_seconds> to_time(bool ok, int year, unsigned month, int day, seconds time) {
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!ok || !date.ok()) return std::nullopt;
  return sys_days(date) + time;
}

// A two-digit year that would lie more than 50 years ahead means the most
// recent past year with those digits.
int full_year(int two_digits) {
  const int this_year = static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
  int year = this_year - this_year % 100 + two_digits;
  if (year > this_year + 50) year -= 100;
  return year;
}

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") and the RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") differ only in the date separator and the
// number of year digits.
std::optional<sys_seconds> parse_day_first(std::string_view text, std::string_view separator,
                                           std::size_t year_digits) {
  Cursor c(text);
  c.day_name();
  c.literal(", ");
  const int day = c.number(2);
  c.literal(separator);
  const unsigned month = c.month();
  c.literal(separator);
  const int digits = c.number(year_digits);
  c.literal(" ");
  const seconds time = c.time_of_day();
  c.literal(" GMT");
  const int year = year_digits == 2 ? full_year(digits) : digits;
  return to_time(c.at_end(), year, month, day, time);
}

std::optional<sys_seconds> parse_asctime(std::string_view text) {
  Cursor c(text);
  c.day_name();
  c.literal(" ");
  const unsigned month = c.month();
  c.literal(" ");
  const int day = c.number(2, /*space_padded=*/true);
  c.literal(" ");
  const seconds time = c.time_of_day();
  c.literal(" ");
  const int year = c.number(4);
  return to_time(c.at_end(), year, month, day, time);
}

}  // namespace

std::string format_http_date(sys_seconds time) {
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday(day).c_encoding()].data(), static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1].data(),
                static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<sys_seconds> parse_http_date(std::string_view text) {
  if (auto t = parse_day_first(text, " ", 4)) return t;
  if (auto t = parse_day_first(text, "-", 2)) return t;
  return parse_asctime(text);
}

}  // namespace vorlo::frontend
