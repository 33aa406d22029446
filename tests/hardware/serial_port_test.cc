/*
 * Tests SerialPort against a pseudo-terminal pair, opening the slave's path through SerialPort
 * while the test plays the device on the master side. One test applies three line settings and
 * reads them back with tcgetattr on the slave descriptor. Another checks that read_exact gathers
 * bytes that arrive in two writes, and that it reports ETIMEDOUT when too few bytes arrive in
 * time. The last checks, in a forked child, that a second open of a claimed line fails with
 * EBUSY's text until the first port is released.
 */
#include "hardware/serial_port.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace vorlo {
namespace {

// A pseudo-terminal pair whose slave is opened through SerialPort.
class PseudoTerminal {
 public:
  // ok_ records whether openpty succeeded, and openpty also writes the slave's path into name;
  // tests check ok() before they use the path or descriptors.
  PseudoTerminal() {
    std::array<char, 256> name{};
    ok_ = ::openpty(&master_, &slave_, name.data(), nullptr, nullptr) == 0;
    path_ = name.data();
  }
  // The slave descriptor held here stays open while SerialPort opens the same path, so each test
  // has the line open twice.
  ~PseudoTerminal() {
    ::close(master_);
    ::close(slave_);
  }
  bool ok() const { return ok_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }

 private:
  bool ok_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// One row of the settings table: the settings to apply, the speed expected in both directions, and
// masks whose bits must be all set or all clear in c_cflag and c_iflag.
struct SettingsCase {
  SerialSettings settings;
  speed_t speed;
  tcflag_t cflags_set;
  tcflag_t cflags_clear;
  tcflag_t iflags_set;
  tcflag_t iflags_clear;
};

// A pseudo-terminal always reports 8 data bits without parity enable, so
// character size and parity enable are only visible on real hardware.
TEST(SerialPort, AppliesLineSettingsInRawMode) {
  // Row two expects odd parity, two stop bits, RTS/CTS and input parity checking with XON/XOFF
  // off. Row three expects even parity (PARODD clear) with XON/XOFF on.
  const std::array<SettingsCase, 3> cases{{
      {{115200, DataBits::Eight, Parity::None, StopBits::One, FlowControl::None}, B115200,
       CS8 | CREAD | CLOCAL, PARENB | CSTOPB | CRTSCTS, 0, IXON | IXOFF | INPCK | ICRNL},
      {{9600, DataBits::Seven, Parity::Odd, StopBits::Two, FlowControl::Hardware}, B9600,
       PARODD | CSTOPB | CRTSCTS, 0, INPCK, IXON | IXOFF},
      {{57600, DataBits::Five, Parity::Even, StopBits::One, FlowControl::Software}, B57600,
       0, PARODD | CSTOPB | CRTSCTS, IXON | IXOFF | INPCK, 0},
  }};
  for (const SettingsCase& c : cases) {
    // The baud rate differs in every row, so it identifies the failing case.
    SCOPED_TRACE(c.settings.baud_rate);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok());
    auto port = SerialPort::open(pty.path());
    ASSERT_TRUE(port.ok()) << port.error().text;
    ASSERT_TRUE(port->apply(c.settings).ok());

    termios applied{};
    // Reads back through the test's own slave descriptor rather than through SerialPort, so the
    // check sees what the kernel keeps for the line.
    ASSERT_EQ(::tcgetattr(pty.slave(), &applied), 0);
    EXPECT_EQ(::cfgetispeed(&applied), c.speed);
    EXPECT_EQ(::cfgetospeed(&applied), c.speed);
    EXPECT_EQ(applied.c_cflag & c.cflags_set, c.cflags_set);
    EXPECT_EQ(applied.c_cflag & c.cflags_clear, 0u);
    EXPECT_EQ(applied.c_iflag & c.iflags_set, c.iflags_set);
    EXPECT_EQ(applied.c_iflag & c.iflags_clear, 0u);
    // Every row must end in raw mode: no echo, no canonical editing, no signal characters and no
    // output processing.
    EXPECT_EQ(applied.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(applied.c_oflag & OPOST, 0u);
  }
}

TEST(SerialPort, ExactReadCollectsPiecesAndTimesOutOnShortInput) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  auto port = SerialPort::open(pty.path());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port->apply({115200, DataBits::Eight, Parity::None, StopBits::One,
                           FlowControl::None}).ok());
  ASSERT_TRUE(port->set_timeout(std::chrono::milliseconds(2000)).ok());

  // Writes the four bytes in two halves 100 ms apart, so read_exact must keep reading after a
  // partial read; the 0x0D comes back unchanged only because ICRNL is off.
  std::thread device([&] {
    const std::uint8_t first[] = {0x00, 0x0A};
    const std::uint8_t second[] = {0xFF, 0x0D};
    ASSERT_EQ(::write(pty.master(), first, 2), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(pty.master(), second, 2), 2);
  });
  std::array<std::uint8_t, 4> bytes{};
  const auto filled = port->read_exact(bytes);
  // Joins before asserting on the result, so the thread is never left running when an assertion
  // returns early.
  device.join();
  ASSERT_TRUE(filled.ok()) << filled.error().text;
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x00, 0x0A, 0xFF, 0x0D}));

  // Only one byte is written for a two-byte read, so read_exact must give up after 100 ms with
  // ETIMEDOUT instead of blocking.
  ASSERT_TRUE(port->set_timeout(std::chrono::milliseconds(100)).ok());
  const std::uint8_t one = 0x42;
  ASSERT_EQ(::write(pty.master(), &one, 1), 1);
  std::array<std::uint8_t, 2> short_input{};
  const auto timed_out = port->read_exact(short_input);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().code, ETIMEDOUT);
}

TEST(SerialPort, ClaimsTheLineUntilClosed) {
  // The claim binds only unprivileged openers: run as root, the opening is
  // done by a child process running as nobody, on a line handed over to it.
  constexpr uid_t kNobody = 65534;
  const bool privileged = ::geteuid() == 0;
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  if (privileged) {
    ASSERT_EQ(::fchown(pty.slave(), kNobody, kNobody), 0);
  }

  // The child's exit status marks where it failed: 10 dropping privileges, 11 on the first open,
  // 12 if the second open is not refused with EBUSY's text, 13 on the reopen, and 0 when every
  // step held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid comes first because once the uid is nobody, changing the group is no longer
    // permitted.
    if (privileged && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(10);
    std::optional<SerialPort> first;
    // The optional lets the first port be destroyed at a chosen point through reset.
    if (auto opened = SerialPort::open(pty.path())) first.emplace(std::move(opened).value());
    else ::_exit(11);
    auto second = SerialPort::open(pty.path());
    if (second.ok() || second.error().text != std::strerror(EBUSY)) ::_exit(12);
    first.reset();
    // The test still holds the line open, so only an explicit release frees it.
    ::_exit(SerialPort::open(pty.path()).ok() ? 0 : 13);
  }
  int status = 0;
  // The parent requires a normal exit with status 0, so a crash or signal in the child fails at
  // WIFEXITED.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vorlo
