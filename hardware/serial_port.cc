#include "hardware/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace vorlo {
namespace {

std::string system_text(int code) { return std::strerror(code); }

IoError io_error(int code) { return {code, system_text(code)}; }

struct BaudRate {
  std::uint32_t rate;
  speed_t code;
};

constexpr std::array<BaudRate, 30> kBaudRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

tcflag_t character_size(DataBits bits) {
  switch (bits) {
    case DataBits::Five: return CS5;
    case DataBits::Six: return CS6;
    case DataBits::Seven: return CS7;
    case DataBits::Eight: return CS8;
  }
  return CS8;
}

// Waits until `fd` is ready for `events` before `deadline`, unless `stop` is
// raised first. Without a descriptor (-1) only the deadline or the stop ends the wait.
Result<Unit, IoError> wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline,
                                 const StopSignal* stop) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::array<pollfd, 2> entries{{{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}}};
    const int ready = ::poll(entries.data(), entries.size(), left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0 && entries[1].revents != 0) return err(io_error(ECANCELED));
    if (ready > 0) return Unit{};  // readiness or a hang-up: the next read or write tells which
    if (ready == 0) return err(io_error(ETIMEDOUT));
    if (errno != EINTR) return err(io_error(errno));
  }
}

// Moves every byte of `bytes` with `step` (one read or write call), all within `timeout`.
template <typename Span, typename Step>
Result<Unit, IoError> transfer_all(int fd, short events, std::chrono::milliseconds timeout,
                                   const StopSignal* stop, Span bytes, Step step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    if (auto ready = wait_ready(fd, events, deadline, stop); !ready) return ready;
    const ssize_t n = step(bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(io_error(errno));
    }
    if (n == 0) return err(IoError{EIO, "unexpected end of file"});
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return Unit{};
}

}  // namespace

Result<SerialPort, SerialError> SerialPort::open(const std::string& path,
                                                std::shared_ptr<const StopSignal> stop) {
  // Look before opening: opening a pipe or some special files already has effects.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return err(SerialError{system_text(errno)});
  if (!S_ISCHR(info.st_mode)) return err(SerialError{"not a terminal device"});

  // Non-blocking only for the open itself, so a modem line without carrier cannot hang it.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(SerialError{system_text(errno)});
  SerialPort port(fd, std::move(stop));

  // The path may have been replaced between the look and the open: check what was opened.
  if (::fstat(fd, &info) != 0) return err(SerialError{system_text(errno)});
  if (!S_ISCHR(info.st_mode) || !::isatty(fd)) return err(SerialError{"not a terminal device"});

  // Another process using the line would garble the protocol: claim it.
  if (::ioctl(fd, TIOCEXCL) != 0) return err(SerialError{system_text(errno)});
  port.claimed_ = true;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return err(SerialError{system_text(errno)});
  }
  return port;
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      stop_(std::move(other.stop_)),
      claimed_(std::exchange(other.claimed_, false)),
      timeout_(other.timeout_) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    stop_ = std::move(other.stop_);
    claimed_ = std::exchange(other.claimed_, false);
    timeout_ = other.timeout_;
  }
  return *this;
}

void SerialPort::close() {
  if (fd_ < 0) return;
  // The claim outlives this descriptor while anyone else holds the line open.
  if (claimed_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  claimed_ = false;
}

SerialPort::~SerialPort() { close(); }

Result<Unit, SerialError> SerialPort::apply(const SerialSettings& settings) {
  const BaudRate* baud = nullptr;
  for (const BaudRate& candidate : kBaudRates) {
    if (candidate.rate == settings.baud_rate) baud = &candidate;
  }
  if (baud == nullptr) {
    return err(SerialError{"unsupported baud rate " + std::to_string(settings.baud_rate)});
  }

  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return err(SerialError{system_text(errno)});
  // Raw bytes both ways: no echo, no line editing, no character translation.
  ::cfmakeraw(&tio);
  tio.c_cflag |= CREAD | CLOCAL;
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  tio.c_cflag |= character_size(settings.data_bits);
  if (settings.parity != Parity::None) {
    tio.c_cflag |= PARENB;
    tio.c_iflag |= INPCK;
    if (settings.parity == Parity::Odd) tio.c_cflag |= PARODD;
  }
  if (settings.stop_bits == StopBits::Two) tio.c_cflag |= CSTOPB;
  if (settings.flow_control == FlowControl::Hardware) tio.c_cflag |= CRTSCTS;
  if (settings.flow_control == FlowControl::Software) tio.c_iflag |= IXON | IXOFF;
  // Reads are gated by poll, so a read returns as soon as one byte is there.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, baud->code) != 0 || ::cfsetospeed(&tio, baud->code) != 0 ||
      ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    return err(SerialError{system_text(errno)});
  }
  return Unit{};
}

Result<Unit, SerialError> SerialPort::set_timeout(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0 || timeout.count() > INT_MAX) {
    return err(SerialError{"timeout out of range"});
  }
  timeout_ = timeout;
  return Unit{};
}

Result<Unit, IoError> SerialPort::write_all(std::span<const std::uint8_t> bytes) {
  return transfer_all(fd_, POLLOUT, timeout_, stop_.get(), bytes,
                      [this](std::span<const std::uint8_t> rest) {
                        return ::write(fd_, rest.data(), rest.size());
                      });
}

Result<Unit, IoError> SerialPort::read_exact(std::span<std::uint8_t> bytes) {
  return transfer_all(fd_, POLLIN, timeout_, stop_.get(), bytes, [this](std::span<std::uint8_t> rest) {
    return ::read(fd_, rest.data(), rest.size());
  });
}

Result<Unit, IoError> SerialPort::pause(std::chrono::milliseconds duration) {
  auto waited = wait_ready(-1, 0, std::chrono::steady_clock::now() + duration, stop_.get());
  if (!waited && waited.error().code == ETIMEDOUT) return Unit{};
  return waited;
}

}  // namespace vorlo
