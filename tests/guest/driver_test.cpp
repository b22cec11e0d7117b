// The serial component on the kernel's own drivers (guest_devices.h): which
// node each port opens, the line settings as the driver reads them back, and
// bytes at the line rate and in a flood, byte-exact; and on the aarch64 guest
// the PL011 (amba-pl011) held by another line discipline, passed over
// untouched.

#include <fcntl.h>
#include <linux/serial.h>
#include <linux/serial_core.h>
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
    const int fd = OpenComDevice(SerialSystem::Current(), port, OpenFlags).fd;
    for (const char* node : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyAMA0", "/dev/ttyUSB0", "/dev/ttyACM0"}) {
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

TEST(Pl011, Com1IsThePl011) {
  EXPECT_EQ(UartType("/dev/ttyAMA0"), PORT_AMBA);
  for (const char* placeholder : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}) {
    EXPECT_EQ(UartType(placeholder), PORT_UNKNOWN) << placeholder;
  }
  EXPECT_EQ(Chosen("COM1"), "/dev/ttyAMA0");
  EXPECT_EQ(Chosen("COM2"), "Unable to open com port (win error code: 2)");
}

// The node a descriptor was opened by.
std::string OpenedAs(int fd) {
  char target[256] = {};
  return readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// /dev/serial0 as Raspberry Pi OS makes it: COM1 is the node it names,
// opened under that node's own name and counted once; a ttyS node that it
// names (the mini UART's) is still passed over when no UART is behind it.
TEST(Pl011, Serial0NamesCom1AndIsCountedOnce) {
  {
    DevLink serial0("/dev/serial0", "ttyAMA0");
    ASSERT_TRUE(serial0.Made());
    EXPECT_EQ(Chosen("COM1"), "/dev/ttyAMA0");
    EXPECT_EQ(Chosen("COM2"), "Unable to open com port (win error code: 2)");
    const int fd = OpenComDevice(SerialSystem::Current(), "COM1", OpenFlags).fd;
    EXPECT_EQ(OpenedAs(fd), "/dev/ttyAMA0");
    close(fd);
  }
  DevLink serial0("/dev/serial0", "ttyS0");
  ASSERT_TRUE(serial0.Made());
  EXPECT_EQ(Chosen("COM1"), "/dev/ttyAMA0");
  EXPECT_EQ(Chosen("COM2"), "Unable to open com port (win error code: 2)");
}

// The PL011 attached as a SLIP interface, as Bluetooth's UART is held with
// N_HCI: while the host sends SLIP frames, the component looks at the port
// again and again (and through /dev/serial0 too) and passes it over. The
// owner's line settings, its discipline and its exclusive mode stay as they
// were, no lock is left, and every frame reaches the SLIP interface: no byte
// was taken. DTR and RTS end as any open leaves them: the kernel raises both
// on every open, the look's too, and the look does nothing more to them.
TEST(Pl011, APortThatSlipHoldsIsPassedOverUntouched) {
  SlipHolder owner("/dev/ttyAMA0");
  ASSERT_TRUE(owner.Attached()) << "SLIP on ttyAMA0: " << std::strerror(errno);
  DevLink serial0("/dev/serial0", "ttyAMA0");
  const std::string settings = owner.Settings();
  ASSERT_EQ(owner.Lines(), 0);
  close(open("/dev/ttyAMA0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const int afterAnOpen = owner.Lines();
  EXPECT_EQ(afterAnOpen, TIOCM_DTR | TIOCM_RTS)
      << "the kernel no longer raises DTR and RTS on open: see the README";
  owner.LowerLines();
  const long packets = owner.Count("rx_packets");
  const long bytes = owner.Count("rx_bytes");
  Host::Instance().Request("send uart slip 2560 8");
  const std::string none = "Unable to open com port (win error code: 2)";
  std::string message;
  std::string reply;
  int looks = 0;
  do {
    TComPort port;
    message = MessageOf([&] { port.Open(); });
    ++looks;
  } while (message == none && !Host::Instance().TryReply(reply) && looks < 100000);
  EXPECT_EQ(message, none) << "look " << looks;
  if (reply.empty()) reply = Host::Instance().Reply();
  EXPECT_EQ(reply, "sent 2560");
  RecordProperty("looks_while_frames_arrived", looks);
  EXPECT_GT(looks, 1);
  EXPECT_TRUE(owner.Settings() == settings) << "the owner's line settings changed";
  EXPECT_EQ(owner.Lines(), afterAnOpen) << "the look did more to DTR and RTS than an open does";
  EXPECT_EQ(owner.Discipline(), N_SLIP);
  EXPECT_FALSE(owner.Exclusive());
  std::ifstream locks("/proc/locks");
  const std::string held((std::istreambuf_iterator<char>(locks)), {});
  EXPECT_EQ(held.find("FLOCK"), std::string::npos) << held;
  // The last frames may still be on their way through the emulated UART.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (owner.Count("rx_packets") < packets + 10 && std::chrono::steady_clock::now() < deadline) usleep(10000);
  EXPECT_EQ(owner.Count("rx_packets") - packets, 10);
  EXPECT_EQ(owner.Count("rx_bytes") - bytes, 2560);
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
  EXPECT_EQ(farEnd_.Heard(), 0u) << "the port sent bytes";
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
  EXPECT_EQ(farEnd_.Heard(), 0u) << "the port sent bytes";
}

INSTANTIATE_TEST_SUITE_P(UartAndAdapter, RealDriverTest, ::testing::Values(IsaUart, AdapterBesideUart),
                         DeviceTestName);
INSTANTIATE_TEST_SUITE_P(AcmOnly, RealDriverTest, ::testing::Values(Gadget), DeviceTestName);
INSTANTIATE_TEST_SUITE_P(PciAndAcm, RealDriverTest, ::testing::Values(PciUart), DeviceTestName);
INSTANTIATE_TEST_SUITE_P(Pl011, RealDriverTest, ::testing::Values(Pl011Uart), DeviceTestName);

}  // namespace
