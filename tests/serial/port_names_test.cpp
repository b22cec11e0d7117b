// Which device "COMn" opens: the serial device nodes in port order, the one
// /dev/serial0 names first, ttyS placeholders and ports that another line
// discipline holds skipped, adapters taken whatever TIOCGSERIAL says of them.

#include "platform/serial/port_names.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <linux/serial_core.h>
#include <linux/tty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/serial/serial_test.h"

namespace {

// Field by field: the structure has padding, which a byte-wise comparison would read.
bool SameLineSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_line == b.c_line && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(SerialPortNodes, OrdersTheFamiliesAndNumbersAndDropsOtherNodes) {
  const std::vector<std::string> listed = {"/dev/ttyUSB1", "/dev/ttyS10",  "/dev/null",      "/dev/ttyACM0",
                                           "/dev/ttyS2",   "/dev/ttyUSB0", "/dev/ttyS0",     "/dev/ttySx",
                                           "/dev/ttyS",    "/dev/ttyUSB",  "/dev/ttyprintk", "/dev/tty0",
                                           "/dev/ttyAMA1", "/dev/ttyS1a",  "/dev/ttyACM10",  "/dev/ttyACM9",
                                           "/dev/serial1", "/dev/ttyAMA0", "/dev/serial0",   "/dev/ttyAMA"};
  EXPECT_EQ(SerialPortNodes(listed),
            (std::vector<std::string>{"/dev/serial0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyAMA0",
                                      "/dev/ttyAMA1", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0",
                                      "/dev/ttyACM9", "/dev/ttyACM10"}));
}

// What stands behind a node of a case.
enum class Behind {
  Placeholder,      // 8250 node without a UART: PORT_UNKNOWN
  Uart,             // 8250 node with a 16550A
  Pl011,            // the PL011 UART of ARM boards: PORT_AMBA
  Adapter,          // ftdi_sio, cdc-acm: PORT_UNKNOWN for a working adapter
  NoSerialInfo,     // a driver (or a pty bound over the node) without TIOCGSERIAL
  Vanished,         // listed, gone before it was opened
  BluetoothOnUart,  // a PL011 that the Bluetooth stack holds with N_HCI
  SlipOnUart,       // a 16550A attached as a SLIP interface (N_SLIP)
};

struct ChoiceCase {
  const char* name;
  std::vector<std::pair<const char*, Behind>> nodes;  // as listed, in port order
  const char* port;
  const char* chosen;  // nullptr: none, "Unable to open com port (win error code: 2)"
  // What /dev/serial0, listed before all, names: a listed node (the same
  // device), a node of the machine's own that is not listed (/dev/tty,
  // /dev/null), a pty of its own under a name of no family, or "" for
  // nothing at all.
  const char* serial0 = nullptr;
  // The listed node that is the kernel's console, as /proc/consoles says.
  const char* console = nullptr;
};

const ChoiceCase ChoiceCases[] = {
    {"PlaceholdersAreSkipped",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyS1", Behind::Placeholder}, {"/dev/ttyS2", Behind::Uart}},
     "COM1",
     "/dev/ttyS2"},
    {"ARealTtySComesFirst",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyUSB0", Behind::Adapter}, {"/dev/ttyACM0", Behind::Adapter}},
     "COM1",
     "/dev/ttyS0"},
    {"AUsbAdapterComesAfterAllTtyS",
     {{"/dev/ttyS0", Behind::Placeholder},
      {"/dev/ttyS1", Behind::Placeholder},
      {"/dev/ttyS2", Behind::Placeholder},
      {"/dev/ttyS3", Behind::Placeholder},
      {"/dev/ttyUSB0", Behind::Adapter}},
     "COM1",
     "/dev/ttyUSB0"},
    {"AUsbAdapterWithoutSerialInfoIsAPort",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyUSB0", Behind::NoSerialInfo}},
     "COM1",
     "/dev/ttyUSB0"},
    {"AnAcmAdapterComesAfterUsb",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyUSB0", Behind::Adapter}, {"/dev/ttyACM0", Behind::Adapter}},
     "COM2",
     "/dev/ttyACM0"},
    {"AnAcmAdapterAloneIsCom1",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyACM0", Behind::Adapter}},
     "COM1",
     "/dev/ttyACM0"},
    {"TheSecondPortCountsNoPlaceholder",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyS1", Behind::Placeholder}, {"/dev/ttyUSB0", Behind::Adapter}},
     "COM2",
     "/dev/ttyUSB0"},
    {"APtyBoundOverTtyS0IsAPort", {{"/dev/ttyS0", Behind::NoSerialInfo}}, "COM1", "/dev/ttyS0"},
    {"ANodeThatVanishedIsPassedOver",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyUSB0", Behind::Vanished}, {"/dev/ttyUSB1", Behind::Adapter}},
     "COM1",
     "/dev/ttyUSB1"},
    {"NoNodeAtAll", {}, "COM1", nullptr},
    {"OnlyPlaceholders",
     {{"/dev/ttyS0", Behind::Placeholder},
      {"/dev/ttyS1", Behind::Placeholder},
      {"/dev/ttyS2", Behind::Placeholder}},
     "COM1",
     nullptr},
    {"OnlyAVanishedNode", {{"/dev/ttyUSB0", Behind::Vanished}}, "COM1", nullptr},
    {"FewerPortsThanTheNumber",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyS1", Behind::Placeholder}},
     "COM2",
     nullptr},
    {"NotAComName", {{"/dev/ttyS0", Behind::Uart}}, "COM0", nullptr},
    // ARM boards: the PL011 after the ttyS UARTs, before the adapters.
    {"APl011ComesAfterTtySUarts",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyAMA0", Behind::Pl011}, {"/dev/ttyUSB0", Behind::Adapter}},
     "COM2",
     "/dev/ttyAMA0"},
    {"APl011ComesBeforeAUsbAdapter",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyAMA0", Behind::Pl011}, {"/dev/ttyUSB0", Behind::Adapter}},
     "COM1",
     "/dev/ttyAMA0"},
    {"Serial0ComesFirst",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyAMA0", Behind::Pl011}, {"/dev/ttyUSB0", Behind::Adapter}},
     "COM1",
     "/dev/ttyAMA0",
     "/dev/ttyAMA0"},
    {"TheNodeSerial0NamesIsNotCountedTwice",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyAMA0", Behind::Pl011}, {"/dev/ttyUSB0", Behind::Adapter}},
     "COM3",
     "/dev/ttyUSB0",
     "/dev/ttyAMA0"},
    {"Serial0AloneIsOnePort",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyAMA0", Behind::Pl011}},
     "COM2",
     nullptr,
     "/dev/ttyAMA0"},
    {"Serial0NamingAPlaceholderIsPassedOver",  // the mini UART's node, with the mini UART off
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyAMA0", Behind::Pl011}},
     "COM1",
     "/dev/ttyAMA0",
     "/dev/ttyS0"},
    // serial0 counts only as a node of the families; else it is not there.
    {"Serial0NamingANodeOfNoFamilyIsIgnored", {{"/dev/ttyS0", Behind::Uart}}, "COM1", "/dev/ttyS0", "/dev/ttyXR0"},
    {"Serial0NamingTheUsersTerminalIsIgnored", {{"/dev/ttyS0", Behind::Uart}}, "COM1", "/dev/ttyS0", "/dev/tty"},
    {"Serial0NamingNullIsIgnored", {{"/dev/ttyS0", Behind::Uart}}, "COM1", "/dev/ttyS0", "/dev/null"},
    {"Serial0NamingAnUnlistedPtyIsNoPort", {{"/dev/ttyS0", Behind::Placeholder}}, "COM1", nullptr, "/dev/pts/x"},
    {"Serial0NamingNothingIsPassedOver", {{"/dev/ttyS0", Behind::Uart}}, "COM1", "/dev/ttyS0", ""},
    // Raspberry Pi with Bluetooth: serial0 names the free UART; the other
    // one is the Bluetooth chip's.
    {"TheBluetoothUartIsPassedOver",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyAMA0", Behind::BluetoothOnUart}, {"/dev/ttyUSB0", Behind::Adapter}},
     "COM2",
     "/dev/ttyUSB0",
     "/dev/ttyS0"},
    {"Serial0NamingAHeldPortIsPassedOver",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyAMA0", Behind::BluetoothOnUart}},
     "COM1",
     "/dev/ttyS0",
     "/dev/ttyAMA0"},
    {"APortHeldBySlipIsPassedOver",
     {{"/dev/ttyS0", Behind::SlipOnUart}, {"/dev/ttyUSB0", Behind::Adapter}},
     "COM1",
     "/dev/ttyUSB0"},
    {"OnlyHeldPorts",
     {{"/dev/ttyS0", Behind::SlipOnUart}, {"/dev/ttyAMA0", Behind::BluetoothOnUart}},
     "COM1",
     nullptr},
    // A kernel console carries the kernel's messages and a login: passed
    // over, unopened.
    {"AConsoleOnSerial0IsPassedOver",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyAMA0", Behind::Pl011}},
     "COM1",
     nullptr,
     "/dev/ttyAMA0",
     "/dev/ttyAMA0"},
    {"AConsoleOnSerial0LeavesTheAdapterBesideIt",
     {{"/dev/ttyS0", Behind::Placeholder}, {"/dev/ttyAMA0", Behind::Pl011}, {"/dev/ttyUSB0", Behind::Adapter}},
     "COM1",
     "/dev/ttyUSB0",
     "/dev/ttyAMA0",
     "/dev/ttyAMA0"},
    {"AServerConsoleOnTtyS0MakesTtyS1Com1",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyS1", Behind::Uart}},
     "COM1",
     "/dev/ttyS1",
     nullptr,
     "/dev/ttyS0"},
    {"AConsoleIsNotCounted",
     {{"/dev/ttyS0", Behind::Uart}, {"/dev/ttyS1", Behind::Uart}},
     "COM2",
     nullptr,
     nullptr,
     "/dev/ttyS0"},
};

void PrintTo(const ChoiceCase& choice, std::ostream* out) { *out << choice.name; }

class PortChoiceTest : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  // Each node that has a device stands for a pseudo-terminal of its own;
  // /dev/serial0 for that of the node it names.
  void StandIn(const ChoiceCase& choice) {
    std::vector<std::string> nodes;
    for (const auto& [node, behind] : choice.nodes) {
      nodes.push_back(node);
      if (behind == Behind::Vanished) {
        serial_.StandIn(node, "", std::nullopt);
        continue;
      }
      devices_[node] = std::make_unique<Pty>();
      serial_.StandIn(node, devices_[node]->SlavePath(), UartType(behind), Discipline(behind));
    }
    if (choice.serial0 != nullptr) {
      nodes.insert(nodes.begin(), "/dev/serial0");
      const std::string named = choice.serial0;
      const auto listed = std::find_if(choice.nodes.begin(), choice.nodes.end(),
                                       [&](const auto& node) { return node.first == named; });
      struct stat machines{};
      if (named.empty()) {
        serial_.StandIn("/dev/serial0", "", std::nullopt);
      } else if (listed != choice.nodes.end()) {
        serial_.StandIn("/dev/serial0", devices_[named]->SlavePath(), UartType(listed->second),
                        Discipline(listed->second));
      } else if (stat(named.c_str(), &machines) == 0) {
        serial_.StandIn("/dev/serial0", named, std::nullopt);
      } else {
        devices_[named] = std::make_unique<Pty>();
        serial_.StandIn("/dev/serial0", devices_[named]->SlavePath(), std::nullopt);
      }
    }
    serial_.SetNodes(nodes);
    std::string consoles = "tty0                 -WU (EC p  )    4:1\n";
    if (choice.console != nullptr) {
      struct stat console{};
      EXPECT_EQ(stat(devices_[choice.console]->SlavePath().c_str(), &console), 0);
      consoles += "ttyS0                -W- (E  p a)    " + std::to_string(major(console.st_rdev)) + ":" +
                  std::to_string(minor(console.st_rdev)) + "\n";
    }
    serial_.StandInFile("/proc/consoles", consoles);
  }
  static std::optional<int> UartType(Behind behind) {
    switch (behind) {
      case Behind::Uart:
      case Behind::SlipOnUart:
        return PORT_16550A;
      case Behind::Pl011:
      case Behind::BluetoothOnUart:
        return PORT_AMBA;
      case Behind::Placeholder:
      case Behind::Adapter:
        return PORT_UNKNOWN;
      default:
        return std::nullopt;
    }
  }
  static int Discipline(Behind behind) {
    if (behind == Behind::BluetoothOnUart) return N_HCI;
    if (behind == Behind::SlipOnUart) return N_SLIP;
    return N_TTY;
  }
  // The node whose device the descriptor is open on.
  std::string NodeOf(int fd) {
    struct stat opened{};
    if (fstat(fd, &opened) != 0) return "(not open)";
    for (const auto& [node, pty] : devices_) {
      struct stat device{};
      if (stat(pty->SlavePath().c_str(), &device) == 0 && device.st_rdev == opened.st_rdev) return node;
    }
    return "(another device)";
  }

  FakeSerialSystem serial_;
  std::map<std::string, std::unique_ptr<Pty>> devices_;
};

TEST_P(PortChoiceTest, OpensTheRightDeviceAndNothingElse) {
  const ChoiceCase& choice = GetParam();
  StandIn(choice);
  const int descriptorsBefore = OpenDescriptors();
  int fd = -1;
  const std::string message =
      MessageOf([&] { fd = OpenComDevice(serial_, choice.port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC).fd; });
  const std::vector<std::string> opened = serial_.Opened();
  EXPECT_EQ(std::count(opened.begin(), opened.end(), "/dev/serial0"), 0)
      << "serial0 is opened as its node, or not";
  if (choice.console != nullptr) {
    EXPECT_EQ(std::count(opened.begin(), opened.end(), choice.console), 0) << "the console was opened";
  }
  if (choice.chosen == nullptr) {
    EXPECT_EQ(message, "Unable to open com port (win error code: 2)");
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  } else {
    ASSERT_EQ(message, "(nothing raised)");
    EXPECT_EQ(NodeOf(fd), choice.chosen);
    EXPECT_EQ(serial_.StandInsOpen(), 1u) << "every node passed over is closed again";
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore + 1);
    close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, PortChoiceTest, ::testing::ValuesIn(ChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The component on a test's serial system, the test's thread as the window's
// thread, with a receive handler that keeps what it reads.
struct ReceivingPort {
  explicit ReceivingPort(FakeSerialSystem& serial) : scope(serial) {
    port.OnRxChar = [this](TObject*, int) {
      std::uint8_t byte;
      while (port.InputCount() > 0 && port.Read(&byte, 1) == 1) received.push_back(static_cast<char>(byte));
    };
  }
  // The device sends the text; what the component received once it is all there.
  std::string Receive(const Pty& device, const std::string& text) {
    device.Write(text);
    EXPECT_TRUE(WindowThread::RunUntil([&] { return received.size() >= text.size(); }));
    return received;
  }

  ScopedSerialSystem scope;
  WindowThread window;
  std::string received;
  TComPort port;  // closed first, while the window's thread and the rest are there
};

// A refusal is the answer: the program does not go on to the next port.
TEST(PortChoice, ARefusedOpenIsReportedWithItsCode) {
  Pty uart;
  Pty adapter;
  FakeSerialSystem serial({"/dev/ttyS0", "/dev/ttyUSB0"});
  serial.StandIn("/dev/ttyS0", uart.SlavePath(), PORT_16550A);
  serial.StandIn("/dev/ttyUSB0", adapter.SlavePath(), PORT_UNKNOWN);
  serial.Fail(SysCall::Open, EACCES);
  EXPECT_EQ(MessageOf([&] { OpenComDevice(serial, "COM1", O_RDWR | O_NOCTTY | O_NONBLOCK); }),
            "Unable to open com port (win error code: 13)");
  EXPECT_EQ(serial.Calls(SysCall::Open), 1);
}

// The line discipline is asked before anything else; a failure to tell is
// no licence to take the port.
TEST(PortChoice, ADisciplineThatCannotBeToldEndsTheSearchWithItsCode) {
  Pty uart;
  Pty adapter;
  FakeSerialSystem serial({"/dev/ttyS0", "/dev/ttyUSB0"});
  serial.StandIn("/dev/ttyS0", uart.SlavePath(), PORT_16550A);
  serial.StandIn("/dev/ttyUSB0", adapter.SlavePath(), PORT_UNKNOWN);
  serial.Fail(SysCall::Ioctl, EIO, TIOCGETD);
  const int descriptorsBefore = OpenDescriptors();
  EXPECT_EQ(MessageOf([&] { OpenComDevice(serial, "COM1", O_RDWR | O_NOCTTY | O_NONBLOCK); }),
            "Unable to open com port (win error code: 5)");
  EXPECT_EQ(serial.Opened(), std::vector<std::string>{"/dev/ttyS0"});
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// A port that the kernel's other user holds (here SLIP, on the UART that
// would be COM1) is asked for its discipline and closed again, nothing more:
// its settings, its exclusive mode and its waiting bytes stay as they were,
// and the component captures from the next port.
TEST(PortChoice, APortThatAnotherDisciplineHoldsIsLeftAsItWas) {
  Pty held;
  Pty adapter;
  termios owners{};
  ASSERT_EQ(tcgetattr(held.Slave(), &owners), 0);
  cfmakeraw(&owners);
  cfsetspeed(&owners, B115200);
  ASSERT_EQ(tcsetattr(held.Slave(), TCSANOW, &owners), 0);
  ASSERT_EQ(tcgetattr(held.Slave(), &owners), 0);
  held.Write("owner's");
  ASSERT_TRUE(TerminalHolds(held.Slave(), 7));
  FakeSerialSystem serial({"/dev/ttyS0", "/dev/ttyUSB0"});
  serial.StandIn("/dev/ttyS0", held.SlavePath(), PORT_16550A, N_SLIP);
  serial.StandIn("/dev/ttyUSB0", adapter.SlavePath(), PORT_UNKNOWN);
  ReceivingPort receiving(serial);
  receiving.port.Open();
  EXPECT_EQ(serial.CallsOn("/dev/ttyS0"), (std::vector<std::string>{"open", "ioctl TIOCGETD", "close"}));
  termios after{};
  ASSERT_EQ(tcgetattr(held.Slave(), &after), 0);
  EXPECT_TRUE(SameLineSettings(after, owners)) << "the owner's line settings changed";
  EXPECT_FALSE(Exclusive(held.Slave()));
  int waiting = 0;
  EXPECT_EQ(ioctl(held.Slave(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 7) << "bytes meant for the owner were taken";
  EXPECT_EQ(receiving.Receive(adapter, "adapter"), "adapter");
}

// The node that /dev/serial0 names is opened once, even when it is passed over.
TEST(PortChoice, TheNodeSerial0NamesIsLookedAtOnce) {
  Pty bluetooth;
  Pty uart;
  FakeSerialSystem serial({"/dev/serial0", "/dev/ttyS0", "/dev/ttyAMA0"});
  serial.StandIn("/dev/serial0", bluetooth.SlavePath(), PORT_AMBA, N_HCI);
  serial.StandIn("/dev/ttyS0", uart.SlavePath(), PORT_16550A);
  serial.StandIn("/dev/ttyAMA0", bluetooth.SlavePath(), PORT_AMBA, N_HCI);
  EXPECT_EQ(MessageOf([&] { OpenComDevice(serial, "COM2", O_RDWR | O_NOCTTY | O_NONBLOCK); }),
            "Unable to open com port (win error code: 2)");
  EXPECT_EQ(serial.Opened(), (std::vector<std::string>{"/dev/ttyAMA0", "/dev/ttyS0"}));
}

// A USB adapter with no UART on the machine: the component opens it as COM1
// and receives from it.
TEST(PortChoice, TheComponentReceivesFromAUsbAdapterAsCom1) {
  Pty adapter;
  FakeSerialSystem serial({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"});
  serial.StandIn("/dev/ttyS0", adapter.SlavePath(), PORT_UNKNOWN);  // placeholders, opened but passed over
  serial.StandIn("/dev/ttyS1", adapter.SlavePath(), PORT_UNKNOWN);
  serial.StandIn("/dev/ttyUSB0", adapter.SlavePath(), PORT_UNKNOWN);
  ReceivingPort receiving(serial);
  receiving.port.Open();
  EXPECT_TRUE(receiving.port.Connected());
  EXPECT_EQ(serial.Opened(), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}));
  EXPECT_EQ(receiving.Receive(adapter, "adapter"), "adapter");
}

// Where /proc has no consoles file, the console is the one that sysfs names;
// its number comes from the terminal's own "dev" file.
TEST(PortChoice, WithoutProcConsolesSysfsNamesTheConsole) {
  Pty console;
  Pty uart;
  struct stat device{};
  ASSERT_EQ(stat(console.SlavePath().c_str(), &device), 0);
  FakeSerialSystem serial({"/dev/ttyS0", "/dev/ttyS1"});
  serial.StandIn("/dev/ttyS0", console.SlavePath(), PORT_16550A);
  serial.StandIn("/dev/ttyS1", uart.SlavePath(), PORT_16550A);
  serial.StandInFile("/proc/consoles", std::nullopt);
  serial.StandInFile("/sys/class/tty/console/active", "tty0 ttyS0\n");
  serial.StandInFile("/sys/class/tty/ttyS0/dev",
                     std::to_string(major(device.st_rdev)) + ":" + std::to_string(minor(device.st_rdev)) + "\n");
  serial.StandInFile("/sys/class/tty/tty0/dev", "4:0\n");
  const int fd = OpenComDevice(serial, "COM1", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC).fd;
  EXPECT_EQ(serial.Opened(), std::vector<std::string>{"/dev/ttyS1"});
  close(fd);
}

}  // namespace
