/*
 * Builds the display text of each LED controller error kind, prefixing the detail by kind.
 * Timeout, missing acknowledgement and setup failures show a fixed phrase without it.
 */
#include "hardware/led_errors.h"

namespace vorlo {

std::string SerialControllerError::text() const {
  switch (kind) {
    case Kind::InvalidInstruction: return "invalid instruction: " + detail;
    case Kind::IOError: return "IO error: " + detail;
    case Kind::SerialPortUnavailable: return "serial port is not available: " + detail;
    case Kind::SerialPortConfigError: return "serial port configuration failed: " + detail;
    case Kind::ConnectionTimeout: return "serial connection attempt timeout";
  }
  // Reached only by a kind value outside the enumerators; the detail alone is shown.
  return detail;
}

std::string LEDSerialControllerError::text() const {
  switch (kind) {
    case Kind::InvalidParameter:
    case Kind::MissingParameter:
    case Kind::InvalidData: return detail;
    case Kind::OutOfSync: return "out of sync: " + detail;
    case Kind::NoAck: return "did not receive acknowledgement";
    case Kind::SetupFailed: return "setup failed";
  }
  return detail;
}

std::string error_text(const LEDControllerError& error) {
  // Dispatches to whichever alternative the variant holds.
  return std::visit([](const auto& e) { return e.text(); }, error);
}

}  // namespace vorlo
