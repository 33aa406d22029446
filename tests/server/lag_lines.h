#pragma once
// What the "channel lagged by N" lines of a captured log add up to.

#include <cstdint>
#include <regex>
#include <string>

inline std::uint64_t skipped_in(const std::string& lines) {
  std::uint64_t total = 0;
  const std::regex count("channel lagged by ([0-9]+)");
  for (std::sregex_iterator it(lines.begin(), lines.end(), count), end; it != end; ++it) {
    total += std::stoull((*it)[1]);
  }
  return total;
}
