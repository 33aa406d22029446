#pragma once
// Errors of the LED controller: transport failures of the serial line and
// protocol failures of the device conversation, each with its display text.

#include <string>
#include <variant>

namespace vorlo {

struct SerialControllerError {
  enum class Kind {
    InvalidInstruction,     // detail: the instruction
    IOError,                // detail: the system I/O error's text
    SerialPortUnavailable,  // detail: the serial layer's reason
    SerialPortConfigError,  // detail: the serial layer's reason
    ConnectionTimeout,
  };
  Kind kind;
  std::string detail;

  std::string text() const;
};

struct LEDSerialControllerError {
  enum class Kind {
    InvalidParameter,
    MissingParameter,
    InvalidData,
    OutOfSync,
    NoAck,
    SetupFailed,
  };
  Kind kind;
  std::string detail;

  std::string text() const;
};

// What every controller operation fails with.
using LEDControllerError = std::variant<SerialControllerError, LEDSerialControllerError>;

std::string error_text(const LEDControllerError& error);

}  // namespace vorlo
