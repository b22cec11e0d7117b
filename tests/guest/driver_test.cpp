// The serial component on the kernel's own drivers (guest_devices.h): which
// node each port opens, the line settings as the driver reads them back, and
// bytes at the line rate and in a flood, byte-exact.

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/serial/com_port.h"
#include "platform/serial/port_names.h"
#include "platform/serial/serial_system.h"
#include "tests/guest/guest_devices.h"
#include "tests/guest/guest_host.h"
#include "tests/guest/real_driver_test.h"
#include "tests/serial/serial_test.h"

namespace {

constexpr int OpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// The UART type that the driver reports for a node; -1 when it answers none.
int UartType(const char* node) {
  const int fd = open(node, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  serial_struct info{};
  const int type = ioctl(fd, TIOCGSERIAL, &info) == 0 ? info.type : -1;
  close(fd);
  return type;
}

// The node that "COMn" opens on this guest, or the error text.
std::string Chosen(const char* port) {
  std::string chosen = "(another device)";
  const std::string message = MessageOf([&] {
    const int fd = OpenComDevice(SerialSystem::Current(), port, OpenFlags);
    for (const char* node : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyACM0"}) {
      if (SameDevice(fd, node)) chosen = node;
    }
    close(fd);
  });
  return message == "(nothing raised)" ? chosen : message;
}

TEST(UartAndAdapter, Com1IsTheUartAndCom2TheAdapter) {
  EXPECT_EQ(UartType("/dev/ttyS0"), PORT_16550A);
  for (const char* placeholder : {"/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}) {
    EXPECT_EQ(UartType(placeholder), PORT_UNKNOWN) << placeholder;
  }
  // What ftdi_sio says of a working adapter: the type that ttyS placeholders have.
  EXPECT_EQ(UartType("/dev/ttyUSB0"), PORT_UNKNOWN);
  EXPECT_EQ(Chosen("COM1"), "/dev/ttyS0");
  EXPECT_EQ(Chosen("COM2"), "/dev/ttyUSB0");
  EXPECT_EQ(Chosen("COM3"), "Unable to open com port (win error code: 2)");
}

TEST(AdapterOnly, Com1IsTheAdapter) {
  for (const char* placeholder : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}) {
    EXPECT_EQ(UartType(placeholder), PORT_UNKNOWN) << placeholder;
  }
  EXPECT_EQ(Chosen("COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(Chosen("COM2"), "Unable to open com port (win error code: 2)");
}

TEST(NoPort, Com1IsMissing) {
  EXPECT_EQ(UartType("/dev/ttyS0"), PORT_UNKNOWN);
  EXPECT_EQ(Chosen("COM1"), "Unable to open com port (win error code: 2)");
  TComPort port;
  EXPECT_EQ(MessageOf([&] { port.Open(); }), "Unable to open com port (win error code: 2)");
  EXPECT_FALSE(port.Connected());
}

TEST(AcmOnly, Com1IsTheGadget) {
  ASSERT_EQ(MakeReady(Gadget), "");
  for (const char* placeholder : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}) {
    EXPECT_EQ(UartType(placeholder), PORT_UNKNOWN) << placeholder;
  }
  // What cdc_acm says of its device: no UART type either.
  EXPECT_EQ(UartType("/dev/ttyACM0"), PORT_UNKNOWN);
  EXPECT_EQ(Chosen("COM1"), "/dev/ttyACM0");
  EXPECT_EQ(Chosen("COM2"), "Unable to open com port (win error code: 2)");
}

TEST(PciAndAcm, Com1IsThePciUartAndCom2TheGadget) {
  ASSERT_EQ(MakeReady(Gadget), "");
  ASSERT_EQ(MakeReady(PciUart), "");
  // The PCI UART takes the place of the first placeholder.
  EXPECT_EQ(UartTypeOf("/dev/ttyS0"), "16550A");
  EXPECT_EQ(UartType("/dev/ttyS0"), PORT_16550A);
  EXPECT_EQ(Chosen("COM1"), "/dev/ttyS0");
  EXPECT_EQ(Chosen("COM2"), "/dev/ttyACM0");
  EXPECT_EQ(Chosen("COM3"), "Unable to open com port (win error code: 2)");
}

// The component's own descriptor, found as any tool finds it: a look through
// a descriptor of our own would raise DTR and RTS, as every open() does.
int DescriptorOn(const char* node) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int number = std::stoi(fd.path().filename().string());
    if (SameDevice(number, node)) return number;
  }
  return -1;
}

TEST_P(RealDriverTest, TheLineSettingsReadBackAndDtrAndRtsAreOff) {
  port_.Open();
  const int fd = DescriptorOn(GetParam().node);
  ASSERT_GE(fd, 0);
  termios line{};
  ASSERT_EQ(tcgetattr(fd, &line), 0);
  EXPECT_EQ(cfgetispeed(&line), B38400);
  EXPECT_EQ(cfgetospeed(&line), B38400);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK), 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 0);
  int lines = 0;
  ASSERT_EQ(ioctl(fd, TIOCMGET, &lines), 0);
  EXPECT_EQ(lines & TIOCM_DTR, 0) << "DTR is on";
  EXPECT_EQ(lines & TIOCM_RTS, 0) << "RTS is on";

  // Held: a terminal program that locks is refused (root gets past TIOCEXCL,
  // so this open works, and raises DTR and RTS as every open does).
  const int other = open(GetParam().node, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(other);
  port_.Close();
}

TEST_P(RealDriverTest, BytesAtTheLineRateArriveByteExact) {
  port_.Open();
  ReceiveFromFarEnd(true, 7680, 1);  // two seconds at 3,840 bytes a second
  port_.Close();
}

TEST_P(RealDriverTest, AFloodArrivesByteExact) {
  port_.Open();
  ReceiveFromFarEnd(false, GetParam().flood, 2);
  port_.Close();
}

INSTANTIATE_TEST_SUITE_P(UartAndAdapter, RealDriverTest, ::testing::Values(IsaUart, AdapterBesideUart),
                         DeviceTestName);
INSTANTIATE_TEST_SUITE_P(AcmOnly, RealDriverTest, ::testing::Values(Gadget), DeviceTestName);
INSTANTIATE_TEST_SUITE_P(PciAndAcm, RealDriverTest, ::testing::Values(PciUart), DeviceTestName);

}  // namespace
