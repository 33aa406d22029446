/*
 * Drives an LED controller over a serial line with a byte protocol. create opens and configures
 * the port, and connect repeats a handshake until the device answers. configure sends the strip
 * layout and checks every echoed value. update_color sends one color and waits for an
 * acknowledgement. All traffic goes through line_, whose reads and writes fail after the port's
 * timeout, and such failures become IOError. Multi-byte integers travel as four little-endian
 * bytes.
 */
#include "hardware/led_serial_controller.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <thread>

#include "common/log.h"
#include "proto/render.h"

namespace vorlo {
namespace {

using Instruction = LEDSerialControllerInstruction;

// The firmware needs a moment between handshake attempts and after the handshake.
constexpr std::chrono::seconds kHandshakePause{1};

// Wraps a transport or protocol failure into the variant every operation returns.
LEDControllerError serial_error(SerialControllerError::Kind kind, std::string detail) {
  return SerialControllerError{kind, std::move(detail)};
}

LEDControllerError protocol_error(LEDSerialControllerError::Kind kind, std::string detail) {
  return LEDSerialControllerError{kind, std::move(detail)};
}

std::uint8_t code(Instruction instruction) { return static_cast<std::uint8_t>(instruction); }

// Counts every byte up to ERROR's code as an instruction, so wait_for_ack logs only those.
bool is_instruction(std::uint8_t byte) { return byte <= code(Instruction::ERROR); }

}  // namespace

std::string_view instruction_name(LEDSerialControllerInstruction instruction) {
  switch (instruction) {
    case Instruction::CONNECT: return "CONNECT";
    case Instruction::ALREADY_CONNECTED: return "ALREADY_CONNECTED";
    case Instruction::INIT: return "INIT";
    case Instruction::DATA: return "DATA";
    case Instruction::ACK: return "ACK";
    case Instruction::ERROR: return "ERROR";
  }
  // Only reached for a value outside the enumerators.
  return "";
}

Result<LEDSerialController, LEDControllerError> LEDSerialController::create(
    proto::grpc::Lights lights, const SerialSettings& settings,
    std::chrono::milliseconds timeout) {
  using Kind = SerialControllerError::Kind;
  log_out("opening serial port: " + quoted_debug(lights.serial_port()));
  auto port = SerialPort::open(lights.serial_port());
  if (!port) return err(serial_error(Kind::SerialPortUnavailable, std::move(port.error().text)));
  if (auto applied = port->apply(settings); !applied) {
    return err(serial_error(Kind::SerialPortConfigError, std::move(applied.error().text)));
  }
  if (auto timed = port->set_timeout(timeout); !timed) {
    // The timeout call's own reason is not kept; the error carries an empty detail.
    return err(serial_error(Kind::ConnectionTimeout, {}));
  }
  // The opened port becomes the line_ that all later reads and writes go through.
  return LEDSerialController(std::move(lights), std::make_unique<SerialPort>(std::move(port).value()));
}

Result<Unit, LEDControllerError> LEDSerialController::connect() {
  for (;;) {
    log_out("waiting for device ...");
    if (auto sent = write(std::array{code(Instruction::CONNECT)}); !sent) return sent;
    auto answer = read_byte();
    if (!answer) return err(std::move(answer.error()));
    // Any other answer means another attempt after the pause; a failed read, such as a timeout,
    // ends connect with that error.
    if (*answer == code(Instruction::ALREADY_CONNECTED)) break;
    std::this_thread::sleep_for(kHandshakePause);
  }
  log_out("connected to device");
  std::this_thread::sleep_for(kHandshakePause);
  // Whatever the device sent before it settled would be taken for an answer later.
  while (read_byte()) {
  }
  log_out("drained input buffer");
  return Unit{};
}

Result<Unit, LEDControllerError> LEDSerialController::configure() {
  using Kind = LEDSerialControllerError::Kind;
  if (auto sent = write(std::array{code(Instruction::INIT)}); !sent) return sent;

  const std::size_t strip_count = static_cast<std::size_t>(lights_.strips_size());
  if (strip_count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return err(protocol_error(Kind::InvalidParameter, "number of light strips (" +
                                                          std::to_string(strip_count) +
                                                          ") does not fit i32"));
  }
  const auto num_strips = static_cast<std::int32_t>(strip_count);
  // Each value is sent and then expected back unchanged; a different echo stops configuration as
  // OutOfSync.
  if (auto sent = write_i32(num_strips); !sent) return sent;
  auto strips_echo = read_i32();
  if (!strips_echo) return err(std::move(strips_echo.error()));
  if (*strips_echo != num_strips) {
    return err(protocol_error(Kind::OutOfSync,
                              "received unexpected value from device setting num_strips (" +
                                  std::to_string(*strips_echo) + " but expected " +
                                  std::to_string(num_strips) + ")"));
  }

  // Strips are configured in their order in lights_, pin first then light count; a mismatch
  // reports the strip's index.
  for (int i = 0; i < lights_.strips_size(); ++i) {
    const proto::grpc::LightStrip& strip = lights_.strips(i);
    const std::int32_t pin = strip.pin();
    // The pin goes out as a single byte, so it must lie in -128..127; -1 is sent as 0xFF.
    if (pin < std::numeric_limits<std::int8_t>::min() ||
        pin > std::numeric_limits<std::int8_t>::max()) {
      return err(protocol_error(Kind::InvalidParameter, "data pin (" + std::to_string(pin) +
                                                            ") of strip " + std::to_string(i) +
                                                            " does not fit i8"));
    }
    if (auto sent = write(std::array{static_cast<std::uint8_t>(pin)}); !sent) return sent;
    auto pin_echo = read_byte();
    if (!pin_echo) return err(std::move(pin_echo.error()));
    // The echo is read back as signed, so 0xFF compares equal to a pin of -1.
    const auto echoed_pin = static_cast<std::int8_t>(*pin_echo);
    if (echoed_pin != pin) {
      return err(protocol_error(
          Kind::OutOfSync, "received unexpected value from device setting pin for strip " +
                               std::to_string(i) + " (got " + std::to_string(echoed_pin) +
                               " but expected " + std::to_string(pin) + ")"));
    }

    if (auto sent = write_i32(strip.num_lights()); !sent) return sent;
    auto lights_echo = read_i32();
    if (!lights_echo) return err(std::move(lights_echo.error()));
    if (*lights_echo != strip.num_lights()) {
      return err(protocol_error(Kind::OutOfSync,
                                "received unexpected value from device setting num_lights " +
                                    std::to_string(strip.num_lights()) + " for strip " +
                                    std::to_string(i)));
    }
  }

  // After the last strip the device must answer ACK; other bytes before it are skipped.
  if (auto acked = wait_for_ack(); !acked) return acked;
  log_out("device is configured...");
  return Unit{};
}

Result<Unit, LEDControllerError> LEDSerialController::update_color(ColorTriple color) {
  // The instruction byte, then red, green and blue, each written on its own.
  for (const std::uint8_t byte : {code(Instruction::DATA), color.red, color.green, color.blue}) {
    if (auto sent = write(std::array{byte}); !sent) return sent;
  }
  return wait_for_ack();
}

Result<Unit, LEDControllerError> LEDSerialController::wait_for_ack() {
  for (;;) {
    auto received = read_byte();
    if (!received) return err(std::move(received.error()));
    if (*received == code(Instruction::ACK)) return Unit{};
    // Any byte other than ACK is skipped; only instruction codes are logged, and a read failure
    // such as a timeout ends the wait.
    if (is_instruction(*received)) {
      log_out("need " + std::string(instruction_name(Instruction::ACK)) + ", but received: " +
              std::string(instruction_name(static_cast<Instruction>(*received))));
    }
  }
}

Result<Unit, LEDControllerError> LEDSerialController::write(std::span<const std::uint8_t> bytes) {
  if (auto written = line_->write_all(bytes); !written) {
    return err(serial_error(SerialControllerError::Kind::IOError, written.error().text));
  }
  return Unit{};
}

Result<Unit, LEDControllerError> LEDSerialController::read(std::span<std::uint8_t> bytes) {
  if (auto filled = line_->read_exact(bytes); !filled) {
    return err(serial_error(SerialControllerError::Kind::IOError, filled.error().text));
  }
  return Unit{};
}

Result<Unit, LEDControllerError> LEDSerialController::write_i32(std::int32_t value) {
  // Example: 300 is 0x0000012C and goes out as 2C 01 00 00; -1 goes out as FF FF FF FF.
  const auto bits = static_cast<std::uint32_t>(value);
  const std::array<std::uint8_t, 4> little_endian{
      static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
      static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  return write(little_endian);
}

Result<std::int32_t, LEDControllerError> LEDSerialController::read_i32() {
  std::array<std::uint8_t, 4> little_endian{};
  if (auto filled = read(little_endian); !filled) return err(std::move(filled.error()));
  // Reassembles the four bytes, lowest first; the cast back gives a negative value when the top
  // bit is set.
  const std::uint32_t bits = std::uint32_t{little_endian[0]} |
                             std::uint32_t{little_endian[1]} << 8 |
                             std::uint32_t{little_endian[2]} << 16 |
                             std::uint32_t{little_endian[3]} << 24;
  return static_cast<std::int32_t>(bits);
}

// Fails with the read's IOError, timeouts included, which connect's drain loop relies on to stop.
Result<std::uint8_t, LEDControllerError> LEDSerialController::read_byte() {
  std::array<std::uint8_t, 1> byte{};
  if (auto filled = read(byte); !filled) return err(std::move(filled.error()));
  return byte[0];
}

}  // namespace vorlo
