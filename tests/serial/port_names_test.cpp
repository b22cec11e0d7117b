// Which device "COMn" opens: the serial device nodes in port order, ttyS
// placeholders skipped, adapters taken whatever TIOCGSERIAL says about them.

#include "platform/serial/port_names.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/serial/serial_test.h"

namespace {

TEST(SerialPortNodes, OrdersTheFamiliesAndNumbersAndDropsOtherNodes) {
  const std::vector<std::string> listed = {"/dev/ttyUSB1", "/dev/ttyS10",  "/dev/null",      "/dev/ttyACM0",
                                           "/dev/ttyS2",   "/dev/ttyUSB0", "/dev/ttyS0",     "/dev/ttySx",
                                           "/dev/ttyS",    "/dev/ttyUSB",  "/dev/ttyprintk", "/dev/tty0",
                                           "/dev/ttyAMA0", "/dev/ttyS1a",  "/dev/ttyACM10",  "/dev/ttyACM9"};
  EXPECT_EQ(SerialPortNodes(listed),
            (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyUSB1",
                                      "/dev/ttyACM0", "/dev/ttyACM9", "/dev/ttyACM10"}));
}

// What stands behind a node of a case.
enum class Behind {
  Placeholder,   // 8250 node without a UART: PORT_UNKNOWN
  Uart,          // 8250 node with a 16550A
  Adapter,       // ftdi_sio, cdc-acm: PORT_UNKNOWN for a working adapter
  NoSerialInfo,  // a driver (or a pty bound over the node) without TIOCGSERIAL
  Vanished,      // listed, gone before it was opened
};

struct ChoiceCase {
  const char* name;
  std::vector<std::pair<const char*, Behind>> nodes;  // as listed, in port order
  const char* port;
  const char* chosen;  // nullptr: none, "Unable to open com port (win error code: 2)"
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
};

void PrintTo(const ChoiceCase& choice, std::ostream* out) { *out << choice.name; }

class PortChoiceTest : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  // Each node that has a device stands for a pseudo-terminal of its own.
  void StandIn(const ChoiceCase& choice) {
    std::vector<std::string> nodes;
    for (const auto& [node, behind] : choice.nodes) {
      nodes.push_back(node);
      std::optional<int> type;
      if (behind == Behind::Uart) type = PORT_16550A;
      if (behind == Behind::Placeholder || behind == Behind::Adapter) type = PORT_UNKNOWN;
      if (behind == Behind::Vanished) {
        serial_.StandIn(node, "", type);
        continue;
      }
      devices_[node] = std::make_unique<Pty>();
      serial_.StandIn(node, devices_[node]->SlavePath(), type);
    }
    serial_.SetNodes(nodes);
  }
  // The node whose device the descriptor is open on.
  std::string NodeOf(int fd) {
    struct stat opened {};
    if (fstat(fd, &opened) != 0) return "(not open)";
    for (const auto& [node, pty] : devices_) {
      struct stat device {};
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
      MessageOf([&] { fd = OpenComDevice(serial_, choice.port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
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

// A USB adapter with no UART on the machine: the component opens it as COM1
// and receives from it.
TEST(PortChoice, TheComponentReceivesFromAUsbAdapterAsCom1) {
  Pty adapter;
  FakeSerialSystem serial({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"});
  serial.StandIn("/dev/ttyS0", adapter.SlavePath(), PORT_UNKNOWN);  // placeholders, opened but passed over
  serial.StandIn("/dev/ttyS1", adapter.SlavePath(), PORT_UNKNOWN);
  serial.StandIn("/dev/ttyUSB0", adapter.SlavePath(), PORT_UNKNOWN);
  ScopedSerialSystem scope(serial);
  WindowThread window;
  TComPort port;
  std::string received;
  port.OnRxChar = [&](TObject*, int) {
    std::uint8_t byte;
    while (port.InputCount() > 0 && port.Read(&byte, 1) == 1) received.push_back(static_cast<char>(byte));
  };
  port.Open();
  EXPECT_TRUE(port.Connected());
  EXPECT_EQ(serial.Opened(), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}));
  adapter.Write("adapter");
  EXPECT_TRUE(WindowThread::RunUntil([&] { return received.size() >= 7; }));
  EXPECT_EQ(received, "adapter");
  port.Close();
  port.OnRxChar = nullptr;
}

}  // namespace
