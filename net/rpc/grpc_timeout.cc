/*
 * Turns a grpc-timeout header value into nanoseconds. The last character picks a unit multiplier
 * and the characters before it must all be decimal digits.
 */
#include "net/rpc/grpc_timeout.h"

#include <cstdint>

namespace vorlo {
namespace {

// Up to 8 digits, plus one unit character.
constexpr std::size_t kMaxDigits = 8;
// 100 × 365 days is about 3.15e18 ns, which fits in int64.
constexpr std::int64_t kCentury = std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100)).count();

std::optional<std::int64_t> nanoseconds_per(char unit) {
  switch (unit) {
    case 'H': return std::int64_t{3'600'000'000'000};
    case 'M': return std::int64_t{60'000'000'000};
    case 'S': return std::int64_t{1'000'000'000};
    case 'm': return std::int64_t{1'000'000};
    case 'u': return std::int64_t{1'000};
    case 'n': return std::int64_t{1};
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::chrono::nanoseconds> parse_grpc_timeout(std::string_view text) {
  // "S" alone (no digits) and anything longer than 9 characters are rejected.
  if (text.size() < 2 || text.size() > kMaxDigits + 1) return std::nullopt;
  const auto unit = nanoseconds_per(text.back());
  if (!unit) return std::nullopt;
  std::int64_t value = 0;
  for (const char digit : text.substr(0, text.size() - 1)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  // The check runs before multiplying, which avoids int64 overflow. For example, "99999999H"
  // exceeds 3.15e18 / 3.6e12 = 876000 and becomes one century. By contrast, "100m" gives 100 × 1e6
  // = 1e8 ns.
  if (value > kCentury / *unit) return std::chrono::nanoseconds(kCentury);
  return std::chrono::nanoseconds(value * *unit);
}

}  // namespace vorlo
