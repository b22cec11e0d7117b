// A server's guest: the kernel's console on ttyS0 (console=ttyS0), the device
// on the second UART, ttyS1, both 16550As on the 8250 driver. COM1 is the
// second; a break on its line adds no byte; its lock file is written and
// removed on the real node; and how long the port is in the kernel's boot
// settings after its open, and what that costs there.

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/com_port.h"
#include "platform/serial/port_names.h"
#include "platform/serial/serial_system.h"
#include "tests/guest/far_end.h"
#include "tests/guest/guest_host.h"
#include "tests/serial/serial_test.h"
#include "tests/support/window_thread.h"

namespace {

constexpr const char* Device = "/dev/ttyS1";

std::string FileText(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The driver's count of the breaks it has seen on the line.
int BreaksSeen(int fd) {
  serial_icounter_struct counts{};
  return ioctl(fd, TIOCGICOUNT, &counts) == 0 ? counts.brk : -1;
}

class ConsoleAndUart : public ::testing::Test {
 protected:
  ConsoleAndUart() {
    port_.BaudRate = TBaudRate::br38400;
    port_.OnRxChar = [this](TObject*, int) {
      std::uint8_t byte;
      while (port_.InputCount() > 0 && port_.Read(&byte, 1) == 1) received_.push_back(static_cast<char>(byte));
    };
  }
  ~ConsoleAndUart() override { port_.OnRxChar = nullptr; }

  // Has the far end send one byte (the pattern of that seed and length 1 is
  // the seed) and waits until it is there.
  void SendByte(unsigned char byte) {
    const std::size_t before = received_.size();
    farEnd_.Send(true, 1, byte);
    EXPECT_TRUE(WindowThread::RunUntil([&] { return farEnd_.Done() && received_.size() > before; },
                                       std::chrono::seconds(20)));
    EXPECT_EQ(farEnd_.Result(), "sent 1");
  }

  WindowThread window_;
  TComPort port_;
  FarEnd farEnd_{"uart2"};
  std::string received_;
};

TEST_F(ConsoleAndUart, Com1IsTheUartBesideTheConsole) {
  EXPECT_NE(FileText("/proc/consoles").find("ttyS0"), std::string::npos) << FileText("/proc/consoles");
  const ComDevice device = OpenComDevice(SerialSystem::Current(), "COM1", O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_TRUE(SameDevice(device.fd, Device)) << "COM1 is not " << Device;
  close(device.fd);
  EXPECT_EQ(MessageOf([] { OpenComDevice(SerialSystem::Current(), "COM2", O_RDWR | O_NOCTTY | O_NONBLOCK); }),
            "Unable to open com port (win error code: 2)");
}

// The 8250 reports a break as a received 0x00 with the break flag: without
// IGNBRK the terminal layer queues that byte.
TEST_F(ConsoleAndUart, ABreakAddsNoByte) {
  port_.Open();
  const int fd = open(Device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);  // root gets past TIOCEXCL
  ASSERT_GE(fd, 0);
  const int breaksBefore = BreaksSeen(fd);
  SendByte(0xAB);
  for (unsigned char byte : {0xCD, 0xEF}) {
    farEnd_.Break();
    EXPECT_TRUE(WindowThread::RunUntil([&] { return farEnd_.Done(); }, std::chrono::seconds(20)));
    EXPECT_EQ(farEnd_.Result(), "broke");
    EXPECT_TRUE(WindowThread::RunUntil([&] { return BreaksSeen(fd) > breaksBefore; }, std::chrono::seconds(20)))
        << "the driver saw no break";
    SendByte(byte);
  }
  EXPECT_EQ(BreaksSeen(fd) - breaksBefore, 2);
  close(fd);
  port_.Close();
  EXPECT_EQ(received_, "\xAB\xCD\xEF");
}

// minicom and cu on the same machine see the port taken; one of theirs keeps
// us out.
TEST_F(ConsoleAndUart, TheLockFileOnARealNode) {
  mkdir("/run", 0755);
  ASSERT_TRUE(mkdir("/run/lock", 01777) == 0 || errno == EEXIST);
  port_.Open();
  char ours[16];
  std::snprintf(ours, sizeof ours, "%10d\n", static_cast<int>(getpid()));
  EXPECT_EQ(FileText("/run/lock/LCK..ttyS1"), ours);
  port_.Close();
  EXPECT_NE(access("/run/lock/LCK..ttyS1", F_OK), 0) << "the lock file outlived the port";

  const pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  std::snprintf(ours, sizeof ours, "%10d\n", static_cast<int>(other));
  std::ofstream("/run/lock/LCK..ttyS1") << ours;
  EXPECT_EQ(MessageOf([&] { port_.Open(); }), "Unable to open com port (win error code: 11)");
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(MessageOf([&] { port_.Open(); }), "(nothing raised)") << "a stale lock kept us out";
  port_.Close();
}

// The real calls, with the time from the open of the port to the start of
// its first line settings noted.
class TimedSystem : public SerialSystem {
 public:
  int Open(const char* path, int flags) override {
    const int fd = SerialSystem::Open(path, flags);
    opened_ = std::chrono::steady_clock::now();
    set_ = false;
    return fd;
  }
  int TcSetAttr(int fd, int when, const termios* attributes) override {
    if (!set_)
      window_.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - opened_).count());
    set_ = true;
    return SerialSystem::TcSetAttr(fd, when, attributes);
  }
  std::vector<double> window_;

 private:
  std::chrono::steady_clock::time_point opened_;
  bool set_ = false;
};

std::string Times(std::vector<double> times) {
  if (times.empty()) return "none";
  std::sort(times.begin(), times.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.0f us, at most %.0f us in %zu opens", times[times.size() / 2],
                times.back(), times.size());
  return text;
}

// Puts the port in the kernel's boot settings: echo and line editing on.
void BootSettings() {
  const int fd = open(Device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios line{};
  ASSERT_EQ(tcgetattr(fd, &line), 0);
  line.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  line.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &line), 0);
  close(fd);
}

// A figure, not a limit: QEMU hands the UART at once all that the host sent
// while the port was closed, which real hardware never receives.
TEST_F(ConsoleAndUart, TheInstantOfOpeningIsShort) {
  TimedSystem quiet;
  {
    ScopedSerialSystem scope(quiet);
    for (int round = 0; round < 9; ++round) {
      TComPort port;
      port.BaudRate = TBaudRate::br38400;
      port.Open();
      port.Close();
    }
  }
  std::printf("figure: 8250 open() to line settings, quiet line: %s\n", Times(quiet.window_).c_str());
  TimedSystem timed;
  std::vector<std::size_t> echoed;
  {
    ScopedSerialSystem scope(timed);
    for (int round = 0; round < 5; ++round) {
      std::size_t received = 0;
      TComPort port;
      port.BaudRate = TBaudRate::br38400;
      port.OnRxChar = [&](TObject*, int) {
        char chunk[256];
        int moved = 0;
        while (port.InputCount() > 0 && (moved = port.Read(chunk, sizeof chunk)) > 0)
          received += static_cast<std::size_t>(moved);
      };
      BootSettings();
      const std::size_t heardBefore = farEnd_.Heard();
      farEnd_.Send(false, 2000, 7 + round);  // held back until the port opens
      EXPECT_TRUE(WindowThread::RunUntil([&] { return farEnd_.Done(); }, std::chrono::seconds(30)));
      port.Open();
      // Until the line has been quiet for half a second: all that was held
      // back has come.
      auto heard = std::chrono::steady_clock::now();
      std::size_t before = received;
      WindowThread::RunUntil(
          [&] {
            if (received != before) {
              before = received;
              heard = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - heard > std::chrono::milliseconds(500);
          },
          std::chrono::seconds(30));
      port.Close();
      echoed.push_back(farEnd_.Heard() - heardBefore);
    }
  }
  std::printf("figure: 8250 open() to line settings, a held-back stream arriving: %s\n",
              Times(timed.window_).c_str());
  std::string counts;
  for (std::size_t count : echoed) counts += " " + std::to_string(count);
  std::printf("figure: bytes echoed at the open of a port in boot settings (QEMU, 2000 held back):%s\n",
              counts.c_str());
}

}  // namespace
