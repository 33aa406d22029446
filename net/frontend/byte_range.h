#pragma once
// The Range request header, read against the size of the file it asks for.

#include <cstdint>
#include <string_view>
#include <variant>

namespace vorlo::frontend {

// Serve the whole file: no usable Range header. Headers in another unit, with
// a syntax error, or asking for more than one range are all answered this way.
struct WholeFile {};

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;  // at least 1
};

// A single range that starts past the end of the file (or an empty suffix).
struct UnsatisfiableRange {};

using RangeRequest = std::variant<WholeFile, ByteRange, UnsatisfiableRange>;

RangeRequest parse_range(std::string_view header, std::uint64_t file_size);

}  // namespace vorlo::frontend
