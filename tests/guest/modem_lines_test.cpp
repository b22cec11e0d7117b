// DTR and RTS where the device sees them while the component opens a port.
// The kernel raises both inside open() on every driver family; the
// component lowers them right after the line settings. How long they were up
// is printed as a figure of the suite: on the 8250, its modem control
// register as QEMU traces it (host's clock); on USB, the requests on the bus
// as usbmon shows them (guest's clock).

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/guest/guest_devices.h"
#include "tests/guest/guest_host.h"
#include "tests/guest/real_driver_test.h"
#include "tests/guest/real_program.h"
#include "tests/guest/usb_monitor.h"
#include "tests/support/window_thread.h"

namespace {

struct LineState {
  std::int64_t microseconds;
  bool dtr;
  bool rts;
};

// Records what the device sees of the modem lines between Begin() and End().
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void Begin() = 0;
  virtual std::vector<LineState> End() = 0;
  virtual const char* Where() const = 0;
};

// The 8250's MCR: bit 0 DTR, bit 1 RTS. The host traces the writes.
class ModemControlRegister : public LineObserver {
 public:
  void Begin() override {
    Host::Instance().Request("mcr begin");
    EXPECT_EQ(Host::Instance().Reply(), "mcr begun");
  }
  std::vector<LineState> End() override {
    Host::Instance().Request("mcr end");
    std::istringstream reply(Host::Instance().Reply());
    std::string word;
    reply >> word;
    EXPECT_EQ(word, "mcr");
    std::vector<LineState> states;
    while (reply >> word) {  // MICROSECONDS:VALUE, the value in hexadecimal
      const std::size_t colon = word.find(':');
      const unsigned value = std::stoul(word.substr(colon + 1), nullptr, 16);
      states.push_back({std::stoll(word.substr(0, colon)), (value & 1) != 0, (value & 2) != 0});
    }
    return states;
  }
  const char* Where() const override { return "the UART's modem control register"; }
};

// The requests on the USB bus that set the lines.
class UsbRequests : public LineObserver {
 public:
  explicit UsbRequests(bool ftdi) : ftdi_(ftdi) {}
  void Begin() override {
    monitor_.Collect();
    first_ = monitor_.Requests().size();
  }
  std::vector<LineState> End() override {
    EXPECT_TRUE(monitor_.Recording()) << "no usbmon";
    monitor_.Collect();
    std::vector<LineState> states;
    const auto& requests = monitor_.Requests();
    for (std::size_t i = first_; i < requests.size(); ++i) {
      const ControlRequest& request = requests[i];
      if (ftdi_ && request.type == 0x40 && request.request == 0x01) {
        // FTDI's SET_MODEM_CTRL: the high byte says which lines the low byte sets.
        if ((request.value & 0x100) != 0) dtr_ = (request.value & 1) != 0;
        if ((request.value & 0x200) != 0) rts_ = (request.value & 2) != 0;
      } else if (!ftdi_ && request.type == 0x21 && request.request == 0x22) {
        // CDC's SET_CONTROL_LINE_STATE.
        dtr_ = (request.value & 1) != 0;
        rts_ = (request.value & 2) != 0;
      } else {
        continue;
      }
      states.push_back({request.microseconds, dtr_, rts_});
    }
    return states;
  }
  const char* Where() const override { return "the requests on the USB bus"; }

 private:
  const bool ftdi_;
  UsbMonitor monitor_;
  std::size_t first_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
};

std::unique_ptr<LineObserver> ObserverFor(const GuestDevice& device) {
  if (std::string_view(device.family).starts_with("8250")) return std::make_unique<ModemControlRegister>();
  return std::make_unique<UsbRequests>(std::string_view(device.family) == "ftdi_sio");
}

// From the first raise to the moment both lines were down again, in ms.
std::optional<double> RaisedFor(const std::vector<LineState>& states) {
  const auto raised =
      std::find_if(states.begin(), states.end(), [](const LineState& s) { return s.dtr || s.rts; });
  const auto lowered = std::find_if(raised, states.end(), [](const LineState& s) { return !s.dtr && !s.rts; });
  if (raised == states.end() || lowered == states.end()) return std::nullopt;
  // usbmon's clock wraps at 32 bits.
  return static_cast<double>(static_cast<std::uint32_t>(lowered->microseconds - raised->microseconds)) / 1000.0;
}

// Whether the process's serial watcher runs: its port is open and set up.
bool WatcherRuns(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "serial watcher") return true;
  }
  return false;
}

class ModemLinesOnOpen : public RealDriverTest {
 protected:
  // Opens the port with open() and closes it with close(), n times; how long
  // DTR and RTS were up on each open.
  std::vector<double> RaisedOnOpens(LineObserver& observer, int n, const std::function<void()>& open,
                                    const std::function<void()>& close) {
    std::vector<double> raisedFor;
    for (int i = 0; i < n && !HasFatalFailure(); ++i) {
      observer.Begin();
      open();
      const std::vector<LineState> states = observer.End();
      close();
      EXPECT_FALSE(states.empty()) << "open " << i << ": nothing set the lines";
      if (states.empty()) continue;
      EXPECT_FALSE(states.back().dtr) << "open " << i << ": DTR is up once open";
      EXPECT_FALSE(states.back().rts) << "open " << i << ": RTS is up once open";
      if (const auto span = RaisedFor(states)) raisedFor.push_back(*span);
    }
    // The raise is the kernel's, inside open(): a fact of the drivers.
    EXPECT_EQ(raisedFor.size(), static_cast<std::size_t>(n)) << "opens that raised DTR or RTS";
    return raisedFor;
  }
  void Report(const char* who, std::vector<double> raisedFor, const LineObserver& observer) {
    if (raisedFor.empty()) return;
    std::sort(raisedFor.begin(), raisedFor.end());
    std::cout << std::fixed << std::setprecision(1) << "figure: " << GetParam().family << ": DTR and RTS up for "
              << raisedFor[raisedFor.size() / 2] << " ms when " << who << " opens the port (median of "
              << raisedFor.size() << ", " << raisedFor.front() << " to " << raisedFor.back() << " ms), seen at "
              << observer.Where() << "\n";
  }
};

TEST_P(ModemLinesOnOpen, TheKernelRaisesDtrAndRtsAndOpeningLowersThemBeforeItEnds) {
  const std::unique_ptr<LineObserver> observer = ObserverFor(GetParam());
  Report("the component", RaisedOnOpens(*observer, 10, [&] { port_.Open(); }, [&] { port_.Close(); }), *observer);
  // The program, started anew each time: its port is set up once its watcher runs.
  std::optional<RealProgram> program;
  const auto start = [&] {
    program.emplace();
    ASSERT_TRUE(WaitFor([&] { return WatcherRuns(program->Pid()); }, std::chrono::seconds(30)))
        << "the program did not open " << GetParam().port;
  };
  const auto end = [&] {
    EXPECT_EQ(program->Terminate(), 0);
    program.reset();
  };
  Report("the program", RaisedOnOpens(*observer, 3, start, end), *observer);
}

INSTANTIATE_TEST_SUITE_P(UartAndAdapterLines, ModemLinesOnOpen, ::testing::Values(IsaUart), DeviceTestName);
INSTANTIATE_TEST_SUITE_P(AdapterOnlyLines, ModemLinesOnOpen, ::testing::Values(Adapter), DeviceTestName);
INSTANTIATE_TEST_SUITE_P(AcmOnlyLines, ModemLinesOnOpen, ::testing::Values(Gadget), DeviceTestName);

// What cdc_acm tells the gadget while the component has the port and bytes
// arrive: the line coding 38400 8N1, DTR and RTS off, and no byte.
class AcmOnlyBus : public RealDriverTest {};

TEST_P(AcmOnlyBus, Carries38400_8N1DtrAndRtsOffAndNoByteToTheDevice) {
  // cdc_acm sends the line coding only when it changes: start from 9600.
  const int fd = open(GetParam().node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios line{};
  ASSERT_EQ(tcgetattr(fd, &line), 0);
  cfsetspeed(&line, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &line), 0);
  close(fd);

  UsbMonitor monitor;
  ASSERT_TRUE(monitor.Recording());
  port_.Open();
  monitor.Collect();
  ReceiveFromFarEnd(true, 512, 10);
  monitor.Collect();
  std::string lineCoding = "(none)";
  int lines = -1;
  for (const ControlRequest& request : monitor.Requests()) {
    if (request.type == 0x21 && request.request == 0x20) lineCoding = request.data;  // SET_LINE_CODING
    if (request.type == 0x21 && request.request == 0x22) lines = static_cast<int>(request.value);
  }
  // dwDTERate 38400 (0x9600, little-endian), 1 stop bit, no parity, 8 data bits.
  EXPECT_EQ(lineCoding, "00960000 000008");
  EXPECT_EQ(lines, 0) << "the last SET_CONTROL_LINE_STATE while open";
  port_.Close();
  monitor.Collect();
  EXPECT_EQ(monitor.BulkOutBytes(), 0u) << "bytes went out on the bus";
}

INSTANTIATE_TEST_SUITE_P(AcmOnly, AcmOnlyBus, ::testing::Values(Gadget), DeviceTestName);

}  // namespace
