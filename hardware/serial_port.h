#pragma once
// A serial line over POSIX termios: raw 8-bit transfer, blocking writes and
// exact reads, each bounded by one per-operation timeout.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "hardware/byte_line.h"

namespace vorlo {

enum class DataBits { Five, Six, Seven, Eight };
enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };
enum class FlowControl { None, Software, Hardware };

struct SerialSettings {
  std::uint32_t baud_rate;
  DataBits data_bits;
  Parity parity;
  StopBits stop_bits;
  FlowControl flow_control;
};

// Failure to open or set up the port, with a readable reason.
struct SerialError {
  std::string text;
};

class SerialPort final : public ByteLine {
 public:
  // Opens `path` for reading and writing. Only a terminal device is accepted:
  // anything else (a regular file, a directory, a pipe, a disk) is refused
  // before a byte could be written to it. The line is claimed exclusively until
  // the port is closed; a claimed line is busy for other unprivileged openers.
  static Result<SerialPort, SerialError> open(const std::string& path);

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  Result<Unit, SerialError> apply(const SerialSettings& settings);

  // Bound of every later read_exact and write_all. Poll counts in int
  // milliseconds, so a negative or larger timeout is refused.
  Result<Unit, SerialError> set_timeout(std::chrono::milliseconds timeout);

  Result<Unit, IoError> write_all(std::span<const std::uint8_t> bytes) override;
  Result<Unit, IoError> read_exact(std::span<std::uint8_t> bytes) override;

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  void close();

  int fd_;
  bool claimed_ = false;  // holds the exclusive claim on the line
  std::chrono::milliseconds timeout_{0};
};

}  // namespace vorlo
