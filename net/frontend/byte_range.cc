/*
 * Reads a Range header against the file size and picks one of three answers. A header that is not
 * in the bytes unit, holds a comma, lacks a dash or carries a malformed number means the whole
 * file. The "-N" suffix form and the "first-last" or "first-" form become a ByteRange clamped to
 * the file. A start at or past the end, a zero suffix, or a suffix on an empty file is
 * unsatisfiable.
 */
#include "net/frontend/byte_range.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/beast/core/string.hpp>

namespace vorlo::frontend {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only plain decimal digits, and nothing that overflows.
std::optional<std::uint64_t> decimal(std::string_view s) {
  std::uint64_t value = 0;
  if (s.empty() || s.front() == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // An empty string is refused before from_chars, a value above the uint64 range comes back as an
  // error code, and trailing text leaves `end` short, so each of these yields nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeRequest parse_range(std::string_view header, std::uint64_t file_size) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() ||
      !boost::beast::iequals(header.substr(0, kUnit.size()), kUnit)) {
    return WholeFile{};
  }
  const std::string_view range_text = trim(header.substr(kUnit.size()));
  const std::size_t dash = range_text.find('-');
  if (range_text.find(',') != std::string_view::npos || dash == std::string_view::npos) {
    return WholeFile{};
  }
  const std::string_view first_text = range_text.substr(0, dash);
  const std::string_view last_text = range_text.substr(dash + 1);

  if (first_text.empty()) {  // "-N": the last N bytes
    const auto suffix = decimal(last_text);
    if (!suffix) return WholeFile{};
    // For file_size 1000, "-200" gives first 800 and length 200, while "-5000" is clamped to
    // length 1000 from byte 0.
    if (*suffix == 0 || file_size == 0) return UnsatisfiableRange{};
    const std::uint64_t length = std::min(*suffix, file_size);
    return ByteRange{file_size - length, length};
  }

  const auto first = decimal(first_text);
  if (!first) return WholeFile{};
  // An open-ended "first-" runs to the last byte; for an empty file `last` stays 0, but the start
  // check below rejects every start then.
  std::uint64_t last = file_size == 0 ? 0 : file_size - 1;
  if (!last_text.empty()) {
    const auto asked_last = decimal(last_text);
    // A last position before the first one is treated as a syntax error, so it serves the whole
    // file rather than answering unsatisfiable.
    if (!asked_last || *asked_last < *first) return WholeFile{};
    last = std::min(last, *asked_last);
  }
  if (*first >= file_size) return UnsatisfiableRange{};
  // For file_size 1000, "100-2000" clamps last to 999 and gives length 900; since first <
  // file_size and first <= last, the length is never 0.
  return ByteRange{*first, last - *first + 1};
}

}  // namespace vorlo::frontend
