/*
 * Tests LEDSerialController against a FirmwareEmulator on a pseudo-terminal, so the serial path is
 * exercised byte for byte. Each test builds a controller with controller_for(), captures standard
 * output, and runs connect(), configure(), update_color() or wait_for_ack(). It then checks the
 * returned error text, the log lines and the exact bytes each side recorded. The create() tests
 * use paths that are not terminals or settings that are rejected, and the last test fixes the
 * display text of each error kind.
 */
#include "hardware/led_serial_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/captured_output.h"
#include "tests/hardware/firmware_emulator.h"

namespace vorlo {
namespace {

using testing::CapturedOutput;
using testing::FirmwareEmulator;
using testing::FirmwareScript;
using Bytes = std::vector<std::uint8_t>;
using ProtocolKind = LEDSerialControllerError::Kind;

// Keeps the silent phases short; the system itself waits 10 seconds.
constexpr std::chrono::milliseconds kShortTimeout{200};

struct Strip {
  std::int32_t pin;
  std::int32_t num_lights;
};

proto::grpc::Lights lights_on(const std::string& port, const std::vector<Strip>& strips) {
  proto::grpc::Lights lights;
  lights.set_serial_port(port);
  for (const Strip& strip : strips) {
    proto::grpc::LightStrip* entry = lights.add_strips();
    entry->set_pin(strip.pin);
    entry->set_num_lights(strip.num_lights);
  }
  return lights;
}

// By default the controller gets one strip on pin 5 with 60 LEDs. A failed create() throws with
// its error text, so the test stops visibly instead of going on with an empty result.
LEDSerialController controller_for(const FirmwareEmulator& emulator,
                                   const std::vector<Strip>& strips = {{5, 60}},
                                   std::chrono::milliseconds timeout = kShortTimeout) {
  auto controller = LEDSerialController::create(lights_on(emulator.port_path(), strips),
                                                kLEDSerialSettings, timeout);
  if (!controller) throw std::runtime_error(error_text(controller.error()));
  return std::move(controller).value();
}

// Returns an empty string on success, so one EXPECT_EQ checks for success (against "") or for the
// exact error text.
std::string failure_text(const Result<Unit, LEDControllerError>& result) {
  return result.ok() ? "" : error_text(result.error());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(LEDSerialControllerConnect, RetriesUntilGrantedThenDrainsUntilSilent) {
  // The chatter outlasts the pause after the handshake, so only a drain that
  // waits for silence leaves the line clean for the configuration.
  FirmwareEmulator emulator(FirmwareScript{
      .connect_refusals = {0x04, 0x09},
      .chatter = {0x04, 0x07, 0x05, 0x01, 0x04, 0x00, 0x09, 0x04, 0x03, 0x04, 0x02, 0x04, 0x00,
                  0x04, 0x07},
      .chatter_gap = std::chrono::milliseconds(100),
  });
  // The 1.5 s of chatter (15 bytes, 100 ms apart) outlasts this 500 ms timeout, but each gap is
  // shorter than the timeout, so a drain that waits for silence keeps reading until the chatter
  // ends.
  LEDSerialController controller = controller_for(emulator, {{5, 60}}, std::chrono::milliseconds(500));

  CapturedOutput output;
  EXPECT_EQ(failure_text(controller.connect()), "");
  EXPECT_EQ(failure_text(controller.configure()), "");
  // One "waiting for device" line is printed per CONNECT sent, three here.
  EXPECT_EQ(output.out(),
            "waiting for device ...\n"
            "waiting for device ...\n"
            "waiting for device ...\n"
            "connected to device\n"
            "drained input buffer\n"
            "device is configured...\n");
  EXPECT_EQ(output.err(), "");
  // The bytes are three CONNECTs, then INIT, strip count 1, pin 5 and 60 LEDs (0x3C,
  // little-endian). The first refusal is the ACK byte 0x04, and it must still be retried. A
  // chatter byte left unread would spoil the configuration echoes.
  EXPECT_EQ(emulator.received(),
            (Bytes{0x00, 0x00, 0x00, 0x02, 0x01, 0, 0, 0, 0x05, 0x3C, 0, 0, 0}));
}

TEST(LEDSerialControllerConnect, SilentDeviceFailsEveryOperationWithTimeout) {
  FirmwareEmulator emulator(FirmwareScript{.silent = true});
  LEDSerialController controller = controller_for(emulator);
  const std::string timeout_text = "IO error: Connection timed out";

  CapturedOutput output;
  EXPECT_EQ(failure_text(controller.connect()), timeout_text);
  EXPECT_EQ(failure_text(controller.configure()), timeout_text);
  EXPECT_EQ(failure_text(controller.update_color({1, 2, 3})), timeout_text);
  EXPECT_EQ(failure_text(controller.wait_for_ack()), timeout_text);
  EXPECT_EQ(output.out(), "waiting for device ...\n");
  // The controller sends only one CONNECT before timing out. configure() sends INIT and the strip
  // count, then times out on the count echo before any pin. update_color() sends its whole DATA
  // frame, and wait_for_ack() sends nothing.
  EXPECT_EQ(emulator.received(), (Bytes{0x00, 0x02, 0x01, 0, 0, 0, 0x03, 1, 2, 3}));
}

struct ConfigureCase {
  std::string name;
  std::vector<Strip> strips;
  int corrupt_echo;
  std::string error;  // empty: configured
  // Each side's exact bytes are listed, so a failing case shows where the exchange stopped.
  Bytes host_bytes;
  Bytes device_bytes;
};

TEST(LEDSerialControllerConfigure, SendsLayoutAndChecksEchoes) {
  // The host sends INIT, strip count 2, then each strip's pin and little-endian LED count: 5 with
  // 60 (0x3C) and 6 with 144 (0x90). The device echoes everything after INIT and ends with ACK
  // 0x04 on success.
  const Bytes two_strips_host{0x02, 0x02, 0, 0, 0, 0x05, 0x3C, 0, 0, 0, 0x06, 0x90, 0, 0, 0};
  const Bytes two_strips_echo{0x02, 0, 0, 0, 0x05, 0x3C, 0, 0, 0, 0x06, 0x90, 0, 0, 0};
  // Pin -128 goes out as 0x80, and 70000 as 0x70 0x11 0x01 0. A pin out of range fails only when
  // its strip is reached, after earlier strips are sent and echoed, and no ACK follows. Echo index
  // 3 is strip 1's pin, so 0x7F comes back as 0x80, read as -128. Index 2 is strip 0's LED count,
  // so 0x3C becomes 0x3D.
  const std::vector<ConfigureCase> cases{
      {"two strips", {{5, 60}, {6, 144}}, -1, "", two_strips_host, concat({two_strips_echo, {0x04}})},
      {"no strips", {}, -1, "", {0x02, 0, 0, 0, 0}, {0, 0, 0, 0, 0x04}},
      {"pins at the ends of i8", {{-128, 1}, {127, 70000}}, -1, "",
       {0x02, 0x02, 0, 0, 0, 0x80, 0x01, 0, 0, 0, 0x7F, 0x70, 0x11, 0x01, 0},
       {0x02, 0, 0, 0, 0x80, 0x01, 0, 0, 0, 0x7F, 0x70, 0x11, 0x01, 0, 0x04}},
      {"pin 200 stops before its strip", {{5, 60}, {200, 10}}, -1,
       "data pin (200) of strip 1 does not fit i8", {0x02, 0x02, 0, 0, 0, 0x05, 0x3C, 0, 0, 0},
       {0x02, 0, 0, 0, 0x05, 0x3C, 0, 0, 0}},
      {"pin below i8", {{-129, 1}}, -1, "data pin (-129) of strip 0 does not fit i8",
       {0x02, 0x01, 0, 0, 0}, {0x01, 0, 0, 0}},
      {"wrong strip count echo", {{5, 60}, {6, 144}}, 0,
       "out of sync: received unexpected value from device setting num_strips (3 but expected 2)",
       {0x02, 0x02, 0, 0, 0}, {0x03, 0, 0, 0}},
      {"wrong pin echo, printed signed", {{5, 60}, {127, 10}}, 3,
       "out of sync: received unexpected value from device setting pin for strip 1 "
       "(got -128 but expected 127)",
       {0x02, 0x02, 0, 0, 0, 0x05, 0x3C, 0, 0, 0, 0x7F},
       {0x02, 0, 0, 0, 0x05, 0x3C, 0, 0, 0, 0x80}},
      {"wrong LED count echo", {{5, 60}, {6, 144}}, 2,
       "out of sync: received unexpected value from device setting num_lights 60 for strip 0",
       {0x02, 0x02, 0, 0, 0, 0x05, 0x3C, 0, 0, 0}, {0x02, 0, 0, 0, 0x05, 0x3D, 0, 0, 0}},
  };
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh emulator per case keeps each case's recorded bytes separate.
    FirmwareEmulator emulator(FirmwareScript{.corrupt_echo = c.corrupt_echo});
    LEDSerialController controller = controller_for(emulator, c.strips);

    CapturedOutput output;
    const auto result = controller.configure();
    EXPECT_EQ(failure_text(result), c.error);
    if (!c.error.empty()) {
      const auto kind = std::get<LEDSerialControllerError>(result.error()).kind;
      // Cases with no corrupted echo fail only on a pin out of range (InvalidParameter); a
      // falsified echo gives OutOfSync.
      EXPECT_EQ(kind, c.corrupt_echo < 0 ? ProtocolKind::InvalidParameter : ProtocolKind::OutOfSync);
    }
    EXPECT_EQ(output.out(), c.error.empty() ? "device is configured...\n" : "");
    EXPECT_EQ(emulator.received(), c.host_bytes);
    EXPECT_EQ(emulator.sent(), c.device_bytes);
  }
}

TEST(LEDSerialControllerUpdate, SendsColourInTripleOrderAndTakesTheAck) {
  FirmwareEmulator emulator;
  LEDSerialController controller = controller_for(emulator);

  CapturedOutput output;
  EXPECT_EQ(failure_text(controller.update_color({0x10, 0x80, 0xFF})), "");
  EXPECT_EQ(failure_text(controller.update_color({0, 0, 0})), "");
  EXPECT_EQ(output.out(), "");
  // Each colour goes out as DATA 0x03 followed by its three bytes in the order given. Each call
  // consumes one ACK 0x04 and prints nothing.
  EXPECT_EQ(emulator.received(), (Bytes{0x03, 0x10, 0x80, 0xFF, 0x03, 0, 0, 0}));
  EXPECT_EQ(emulator.sent(), (Bytes{0x04, 0x04}));
}

TEST(LEDSerialControllerUpdate, AckWaitLogsKnownCodesAndSkipsUnknownBytes) {
  FirmwareEmulator emulator(FirmwareScript{.before_ack = {0x03, 0x07, 0x05, 0x00, 0x01, 0x02, 0x06, 0xFF}});
  LEDSerialController controller = controller_for(emulator);

  CapturedOutput output;
  EXPECT_EQ(failure_text(controller.update_color({1, 2, 3})), "");
  // Bytes 0x07, 0x06 and 0xFF pass without a log line. Each known code is logged, and the wait
  // goes on until the real ACK.
  EXPECT_EQ(output.out(),
            "need ACK, but received: DATA\n"
            "need ACK, but received: ERROR\n"
            "need ACK, but received: CONNECT\n"
            "need ACK, but received: ALREADY_CONNECTED\n"
            "need ACK, but received: INIT\n");
  EXPECT_EQ(output.err(), "");
}

// mkdtemp fills in the XXXXXX in place to make a unique directory, and the destructor removes it
// with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "led-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(LEDSerialControllerCreate, RefusesPathsThatAreNotTerminals) {
  ScratchDirectory scratch;
  const std::string regular_file = scratch.path() / "file";
  std::ofstream(regular_file).close();
  const std::string fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const std::string not_terminal = "serial port is not available: not a terminal device";
  // The regular file, directory, FIFO and /dev/null all exist but are not terminals. Only the
  // missing path reports the system's error text.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/nonexistent/ttyLED", "serial port is not available: No such file or directory"},
      {regular_file, not_terminal},
      {scratch.path().string(), not_terminal},
      {fifo, not_terminal},
      {"/dev/null", not_terminal},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    CapturedOutput output;
    auto controller =
        LEDSerialController::create(lights_on(path, {{5, 60}}), kLEDSerialSettings, kShortTimeout);
    ASSERT_FALSE(controller.ok());
    EXPECT_EQ(error_text(controller.error()), expected);
    EXPECT_EQ(std::get<SerialControllerError>(controller.error()).kind,
              SerialControllerError::Kind::SerialPortUnavailable);
    // The quoted path is logged even when opening fails.
    EXPECT_EQ(output.out(), "opening serial port: \"" + path + "\"\n");
  }
  // The file is still empty, so refusing it wrote nothing into it.
  EXPECT_EQ(std::filesystem::file_size(regular_file), 0u);
}

TEST(LEDSerialControllerCreate, LogsThePathEscaped) {
  CapturedOutput output;
  auto controller = LEDSerialController::create(lights_on("/nonexistent/a\nb\"", {}),
                                                kLEDSerialSettings, kShortTimeout);
  EXPECT_FALSE(controller.ok());
  // The newline is logged as \n and the quote as \", so the log entry stays on one line and its
  // quoting stays intact.
  EXPECT_EQ(output.out(), "opening serial port: \"/nonexistent/a\\nb\\\"\"\n");
}

TEST(LEDSerialControllerCreate, ReportsRejectedSettingsAndTimeout) {
  FirmwareEmulator emulator;
  SerialSettings odd_rate = kLEDSerialSettings;
  odd_rate.baud_rate = 12345;
  // This call uses create()'s default timeout; only the baud rate is wrong.
  auto rejected = LEDSerialController::create(lights_on(emulator.port_path(), {}), odd_rate);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(error_text(rejected.error()),
            "serial port configuration failed: unsupported baud rate 12345");

  auto untimed = LEDSerialController::create(lights_on(emulator.port_path(), {}),
                                             kLEDSerialSettings, std::chrono::milliseconds(-1));
  ASSERT_FALSE(untimed.ok());
  EXPECT_EQ(error_text(untimed.error()), "serial connection attempt timeout");
  // Neither rejected create() sent a byte to the device.
  EXPECT_EQ(emulator.received(), Bytes{});
}

TEST(LEDSerialControllerErrors, DisplayTexts) {
  using SerialKind = SerialControllerError::Kind;
  // Serial errors prefix their message by kind. InvalidParameter, MissingParameter and InvalidData
  // show the message alone, and OutOfSync prefixes it. NoAck and SetupFailed give fixed text for
  // an empty message.
  const std::vector<std::pair<LEDControllerError, std::string>> cases{
      {SerialControllerError{SerialKind::InvalidInstruction, "9"}, "invalid instruction: 9"},
      {SerialControllerError{SerialKind::IOError, "Broken pipe"}, "IO error: Broken pipe"},
      {SerialControllerError{SerialKind::SerialPortUnavailable, "busy"},
       "serial port is not available: busy"},
      {SerialControllerError{SerialKind::SerialPortConfigError, "bad"},
       "serial port configuration failed: bad"},
      {SerialControllerError{SerialKind::ConnectionTimeout, ""}, "serial connection attempt timeout"},
      {LEDSerialControllerError{ProtocolKind::InvalidParameter, "p"}, "p"},
      {LEDSerialControllerError{ProtocolKind::MissingParameter, "m"}, "m"},
      {LEDSerialControllerError{ProtocolKind::InvalidData, "d"}, "d"},
      {LEDSerialControllerError{ProtocolKind::OutOfSync, "x"}, "out of sync: x"},
      {LEDSerialControllerError{ProtocolKind::NoAck, ""}, "did not receive acknowledgement"},
      {LEDSerialControllerError{ProtocolKind::SetupFailed, ""}, "setup failed"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error_text(error), text);
}

}  // namespace
}  // namespace vorlo
