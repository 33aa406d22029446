#pragma once
// Drives the LED microcontroller over a serial line: handshake, strip layout,
// then one acknowledged colour at a time. One-byte instruction codes; multi-byte
// operands are little-endian signed 32-bit integers, and the device echoes every
// configuration value so a lost byte shows up as a mismatch.
//
// Used by exactly one thread; every operation blocks on serial I/O.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "hardware/led_errors.h"
#include "hardware/serial_port.h"
#include "remote.pb.h"

namespace vorlo {

enum class LEDSerialControllerInstruction : std::uint8_t {
  CONNECT = 0x00,            // host to device: connection request
  ALREADY_CONNECTED = 0x01,  // device to host: handshake complete
  INIT = 0x02,               // host to device: a configuration follows
  DATA = 0x03,               // host to device: a colour follows
  ACK = 0x04,                // device to host: configuration or colour accepted
  ERROR = 0x05,              // device to host: known, never acted on
};

// The instruction's name, e.g. "DATA".
std::string_view instruction_name(LEDSerialControllerInstruction instruction);

struct ColorTriple {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The line the LED firmware speaks: 115 200 baud, 8N1, no flow control.
inline constexpr SerialSettings kLEDSerialSettings{115200, DataBits::Eight, Parity::None,
                                                   StopBits::One, FlowControl::None};

class LEDSerialController {
 public:
  // Bound of every single read and write on the line.
  static constexpr std::chrono::milliseconds kPortTimeout{10'000};

  // Opens and sets up `lights.serial_port()`; nothing is sent yet.
  static Result<LEDSerialController, LEDControllerError> create(
      proto::grpc::Lights lights, const SerialSettings& settings,
      std::chrono::milliseconds timeout = kPortTimeout);

  // A controller that speaks over `line`, which is already set up: any byte
  // source that plays the device.
  static LEDSerialController over(proto::grpc::Lights lights, std::unique_ptr<ByteLine> line) {
    return LEDSerialController(std::move(lights), std::move(line));
  }

  // Handshake: asks once a second until the device answers ALREADY_CONNECTED,
  // then waits for the line to fall silent for one timeout.
  Result<Unit, LEDControllerError> connect();

  // Sends the strip count and each strip's pin and LED count, checking every echo.
  Result<Unit, LEDControllerError> configure();

  // Sends one colour, components in triple order, and waits for its acknowledgement.
  Result<Unit, LEDControllerError> update_color(ColorTriple color);

  // Reads until ACK; other known codes are logged, unknown bytes skipped.
  Result<Unit, LEDControllerError> wait_for_ack();

 private:
  LEDSerialController(proto::grpc::Lights lights, std::unique_ptr<ByteLine> line)
      : lights_(std::move(lights)), line_(std::move(line)) {}

  Result<Unit, LEDControllerError> write(std::span<const std::uint8_t> bytes);
  Result<Unit, LEDControllerError> write_i32(std::int32_t value);
  Result<Unit, LEDControllerError> read(std::span<std::uint8_t> bytes);
  Result<std::int32_t, LEDControllerError> read_i32();
  Result<std::uint8_t, LEDControllerError> read_byte();

  proto::grpc::Lights lights_;
  std::unique_ptr<ByteLine> line_;
};

}  // namespace vorlo
