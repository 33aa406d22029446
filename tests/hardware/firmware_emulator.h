#pragma once
// Plays the LED microcontroller on the master side of a pseudo-terminal pair;
// the host under test opens port_path(), the slave side. Bytes pass unchanged
// (raw mode) and everything either side sends is recorded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vorlo::testing {

struct FirmwareScript {
  // Answers to the first CONNECTs before the handshake is granted with ALREADY_CONNECTED.
  std::vector<std::uint8_t> connect_refusals{};
  // Sent after ALREADY_CONNECTED, one byte per chatter_gap: noise the host must drain.
  std::vector<std::uint8_t> chatter{};
  std::chrono::milliseconds chatter_gap{0};
  // Which configuration echo to falsify (0: strip count, then pin and LED count
  // of each strip in turn); its first byte is sent plus one. -1: none.
  int corrupt_echo = -1;
  // Sent before every ACK.
  std::vector<std::uint8_t> before_ack{};
  // Reads everything, answers nothing.
  bool silent = false;
  // How long showing a colour takes before it is acknowledged.
  std::chrono::milliseconds color_time{0};
};

// A colour the host sent, and when it arrived.
struct ReceivedColor {
  std::uint8_t red, green, blue;
  std::chrono::steady_clock::time_point at;
};

class FirmwareEmulator {
 public:
  explicit FirmwareEmulator(FirmwareScript script = {});
  ~FirmwareEmulator();
  FirmwareEmulator(const FirmwareEmulator&) = delete;
  FirmwareEmulator& operator=(const FirmwareEmulator&) = delete;

  const std::string& port_path() const { return port_path_; }

  // Bytes received from the host, in order.
  std::vector<std::uint8_t> received() const;
  // Bytes sent to the host, in order.
  std::vector<std::uint8_t> sent() const;
  // The colours of the DATA instructions, in order.
  std::vector<ReceivedColor> colors() const;

 private:
  void run();
  void answer_init();
  void acknowledge();
  // Reads exactly bytes.size() bytes; false once the emulator is stopping.
  bool read_exact(std::span<std::uint8_t> bytes);
  // Sends an echo of `bytes`, falsified when it is the scripted one.
  void echo(std::span<const std::uint8_t> bytes);
  void send(std::span<const std::uint8_t> bytes);

  FirmwareScript script_;
  int master_fd_ = -1;
  // Held open so the line stays up while the host opens and closes its end.
  int slave_fd_ = -1;
  std::string port_path_;
  std::size_t refusals_sent_ = 0;
  int echoes_sent_ = 0;

  mutable std::mutex record_mutex_;
  std::vector<std::uint8_t> received_;
  std::vector<std::uint8_t> sent_;
  std::vector<ReceivedColor> colors_;

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vorlo::testing
