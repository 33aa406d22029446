#pragma once
// What the LED protocol needs of a line: whole writes and exact reads, each
// bounded by the line's own timeout. The serial port is the line in use; the
// protocol code does not depend on it, so any byte source can stand in.

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace vorlo {

// A failed read or write: the system error code and its text.
struct IoError {
  int code;
  std::string text;
};

class ByteLine {
 public:
  virtual ~ByteLine() = default;

  // Writes all bytes; fails with ETIMEDOUT when the line does not take them in time.
  virtual Result<Unit, IoError> write_all(std::span<const std::uint8_t> bytes) = 0;

  // Fills `bytes` completely; fails with ETIMEDOUT when they do not all arrive in time.
  virtual Result<Unit, IoError> read_exact(std::span<std::uint8_t> bytes) = 0;
};

}  // namespace vorlo
