/*
 * Runs the scripted device on its own thread. run() reads one instruction byte at a time and
 * answers CONNECT, INIT and DATA as the FirmwareScript says. All I/O goes through read_exact() and
 * send(), which append each byte under record_mutex_ to the logs that received(), sent() and
 * colors() copy out. The destructor sets stopping_ and joins, and a waiting read_exact() then
 * returns false, which ends run().
 */
#include "tests/hardware/firmware_emulator.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vorlo::testing {
namespace {

constexpr std::uint8_t kConnect = 0x00;
constexpr std::uint8_t kAlreadyConnected = 0x01;
constexpr std::uint8_t kInit = 0x02;
constexpr std::uint8_t kData = 0x03;
constexpr std::uint8_t kAck = 0x04;

// How often a blocked read looks whether the emulator is being stopped.
constexpr int kStopCheckMillis = 20;

// Turns four bytes into one little-endian value: {0x90, 0, 0, 0} gives 144, and {0x70, 0x11, 0x01,
// 0} gives 70000.
std::int32_t little_endian_i32(const std::array<std::uint8_t, 4>& bytes) {
  return static_cast<std::int32_t>(std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                   std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
}

}  // namespace

FirmwareEmulator::FirmwareEmulator(FirmwareScript script) : script_(std::move(script)) {
  termios raw{};
  ::cfmakeraw(&raw);
  std::array<char, 256> name{};
  if (::openpty(&master_fd_, &slave_fd_, name.data(), &raw, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  port_path_ = name.data();
  // The thread starts last, once the descriptors and path are set, because run() reads master_fd_
  // at once.
  thread_ = std::thread([this] { run(); });
}

FirmwareEmulator::~FirmwareEmulator() {
  // The flag is set before join so that a waiting read gives up. The descriptors are closed only
  // after the thread is done with them.
  stopping_ = true;
  thread_.join();
  ::close(slave_fd_);
  ::close(master_fd_);
}

// These accessors return copies taken under the lock, because the emulator thread keeps appending.
std::vector<std::uint8_t> FirmwareEmulator::received() const {
  std::lock_guard lock(record_mutex_);
  return received_;
}

std::vector<std::uint8_t> FirmwareEmulator::sent() const {
  std::lock_guard lock(record_mutex_);
  return sent_;
}

std::vector<ReceivedColor> FirmwareEmulator::colors() const {
  std::lock_guard lock(record_mutex_);
  return colors_;
}

void FirmwareEmulator::run() {
  std::array<std::uint8_t, 1> instruction{};
  while (read_exact(instruction)) {
    // A silent device still reads each byte as an instruction, so DATA payloads are consumed one
    // byte at a time and nothing is answered.
    if (script_.silent) continue;
    switch (instruction[0]) {
      case kConnect:
        // Each CONNECT takes the next refusal until none remain. After that it gets
        // ALREADY_CONNECTED and then the chatter, and no instruction is read while the chatter is
        // being sent.
        if (refusals_sent_ < script_.connect_refusals.size()) {
          send(std::array{script_.connect_refusals[refusals_sent_++]});
          break;
        }
        send(std::array{kAlreadyConnected});
        for (const std::uint8_t noise : script_.chatter) {
          std::this_thread::sleep_for(script_.chatter_gap);
          send(std::array{noise});
        }
        break;
      case kInit:
        answer_init();
        break;
      case kData: {
        std::array<std::uint8_t, 3> color{};
        // If stopping cuts the read short, no colour is recorded and no ACK is sent.
        if (!read_exact(color)) break;
        {
          std::lock_guard lock(record_mutex_);
          colors_.push_back({color[0], color[1], color[2], std::chrono::steady_clock::now()});
        }
        std::this_thread::sleep_for(script_.color_time);
        acknowledge();
        break;
      }
      default:
        break;  // the firmware ignores what it does not know
    }
  }
}

void FirmwareEmulator::answer_init() {
  std::array<std::uint8_t, 4> count{};
  if (!read_exact(count)) return;
  echo(count);
  // The count is taken from the received bytes on each pass. A zero or negative count reads no
  // strips and goes straight to the ACK.
  for (std::int32_t strip = 0; strip < little_endian_i32(count); ++strip) {
    std::array<std::uint8_t, 1> pin{};
    if (!read_exact(pin)) return;
    echo(pin);
    std::array<std::uint8_t, 4> num_lights{};
    if (!read_exact(num_lights)) return;
    echo(num_lights);
  }
  acknowledge();
}

void FirmwareEmulator::acknowledge() {
  send(script_.before_ack);
  send(std::array{kAck});
}

bool FirmwareEmulator::read_exact(std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (stopping_) return false;
    pollfd entry{master_fd_, POLLIN, 0};
    // A short poll instead of a blocking read() is what lets stopping_ be noticed. A poll timeout,
    // read error or zero-byte read just tries again.
    if (::poll(&entry, 1, kStopCheckMillis) <= 0) continue;
    const ssize_t n = ::read(master_fd_, bytes.data(), bytes.size());
    if (n <= 0) continue;
    {
      std::lock_guard lock(record_mutex_);
      received_.insert(received_.end(), bytes.begin(), bytes.begin() + n);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void FirmwareEmulator::echo(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> answer(bytes.begin(), bytes.end());
  // Echoes are counted across the whole run in the order sent. Only the first byte of the matching
  // echo is incremented, so 0x7F goes out as 0x80.
  if (echoes_sent_++ == script_.corrupt_echo) ++answer[0];
  send(answer);
}

void FirmwareEmulator::send(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(record_mutex_);
    sent_.insert(sent_.end(), bytes.begin(), bytes.end());
  }
  if (::write(master_fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error(std::string("emulator write: ") + std::strerror(errno));
  }
}

}  // namespace vorlo::testing
