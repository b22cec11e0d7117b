// A device that goes while bytes flow, and comes back: an FTDI adapter pulled
// out and plugged back in, the USB gadget's module removed and loaded again,
// a PCI UART removed and added again. The component and the program end
// reception quietly, let go of the removed node within a second, and the
// device comes back under its own name while they still run.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include "tests/guest/far_end.h"
#include "tests/guest/guest_devices.h"
#include "tests/guest/guest_host.h"
#include "tests/guest/kernel_log.h"
#include "tests/guest/process_view.h"
#include "tests/guest/real_driver_test.h"
#include "tests/guest/real_program.h"
#include "tests/guest/removal_watch.h"
#include "tests/support/thread_list.h"
#include "tests/support/window_thread.h"

namespace {

constexpr std::size_t BeforeThePull = 4000;  // about a second of bytes at the line rate

// The nodes now in /dev of the node's kind (ttyUSB, ttyACM, ttyS).
std::set<std::string> NodesOfItsKind(const char* node) {
  const std::string_view name = std::filesystem::path(node).filename().native();
  const std::string kind(name.substr(0, name.find_first_of("0123456789")));
  std::set<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string other = entry.path().filename();
    if (other.starts_with(kind) && other.find_first_not_of("0123456789", kind.size()) == std::string::npos)
      found.insert(entry.path());
  }
  return found;
}

std::string Listed(const std::set<std::string>& nodes) {
  std::string text;
  for (const std::string& node : nodes) text += (text.empty() ? "" : " ") + node;
  return text;
}

// Whether a second device of the kind came instead of the old one.
bool AnotherNodeCame(const GuestDevice& device, const std::set<std::string>& before) {
  for (const std::string& node : NodesOfItsKind(device.node)) {
    if (!before.contains(node)) return true;
  }
  return false;
}

// What a user who opens the returned device finds: nobody holds it, neither
// by lock nor in exclusive mode (a terminal of the removed device that is
// still held would give its exclusive mode to the new one).
void ExpectFree(const GuestDevice& device) {
  // The node comes a moment before its driver takes opens: ftdi_sio answers
  // ENXIO until its port is set up.
  int fd = -1;
  WindowThread::RunUntil([&] {
    fd = open(device.node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 || errno != ENXIO;
  });
  ASSERT_GE(fd, 0) << device.node << ": " << std::strerror(errno);
  int exclusive = -1;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << device.node << " came back in exclusive mode";
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << device.node << " came back locked";
  termios line{};
  EXPECT_EQ(tcgetattr(fd, &line), 0) << device.node << ": " << std::strerror(errno);
  close(fd);
}

// What a descriptor of a removed device answers: poll's bits, a read, and
// the calls that the component makes.
std::string Answers(int fd, bool& hungUp) {
  const auto result = [](int value) { return value >= 0 ? std::to_string(value) : strerrorname_np(errno); };
  pollfd ready{fd, POLLIN | POLLPRI | POLLOUT | POLLRDHUP, 0};
  poll(&ready, 1, 0);
  std::string bits;
  for (const auto& [bit, name] : {std::pair{POLLIN, "IN"},
                                  {POLLPRI, "PRI"},
                                  {POLLOUT, "OUT"},
                                  {POLLRDHUP, "RDHUP"},
                                  {POLLERR, "ERR"},
                                  {POLLHUP, "HUP"},
                                  {POLLNVAL, "NVAL"}}) {
    if ((ready.revents & bit) != 0) bits += (bits.empty() ? "" : "|") + std::string(name);
  }
  char byte;
  const ssize_t got = read(fd, &byte, 1);
  const int readError = errno;
  hungUp = (ready.revents & (POLLHUP | POLLERR)) != 0 || got == 0 ||
           (got < 0 && (readError == EIO || readError == ENXIO || readError == ENODEV));
  std::string text = "poll " + (bits.empty() ? "nothing" : bits) + ", read " + result(static_cast<int>(got));
  int waiting = 0;
  text += ", FIONREAD " + result(ioctl(fd, FIONREAD, &waiting));
  int lines = 0;
  text += ", TIOCMGET " + result(ioctl(fd, TIOCMGET, &lines));
  text += ", tcflush " + result(tcflush(fd, TCOFLUSH));
  termios line{};
  text += ", tcgetattr " + result(tcgetattr(fd, &line));
  serial_struct serial{};
  text += ", TIOCGSERIAL " + result(ioctl(fd, TIOCGSERIAL, &serial));
  return text;
}

// One removal of a device while its far end sends, and its return, as a
// holder of the device (the component, the program) goes through them.
class WayBack {
 public:
  WayBack(const GuestDevice& device, pid_t holder, FarEnd& farEnd)
      : device_(device), farEnd_(farEnd), watch_(device.node, holder), nodesBefore_(NodesOfItsKind(device.node)) {}

  // Has the far end send at the line rate and pull the device out; returns
  // once the node has gone: how many bytes the far end sent.
  std::size_t SendAndPull(unsigned seed) {
    farEnd_.SendAndPull(BeforeThePull, 40000, seed);
    EXPECT_TRUE(WindowThread::RunUntil(
        [&] {
          watch_.Poll();
          return farEnd_.Done() && watch_.Gone();
        },
        std::chrono::seconds(60)))
        << "far end: " << farEnd_.Result() << "; the node went: " << watch_.Gone();
    if (!farEnd_.Result().starts_with("unplugged ")) {
      ADD_FAILURE() << "far end: " << farEnd_.Result();
      return 0;
    }
    const std::size_t sent = std::stoul(farEnd_.Result().substr(10));
    EXPECT_GE(sent, BeforeThePull);
    return sent;
  }

  // Descriptor, lock and exclusive mode, within a second of the removal.
  void ExpectLetGoWithinASecond(const char* who) {
    WindowThread::RunUntil([&] { return watch_.Settled(); });
    const auto after = watch_.LetGoAfter();
    EXPECT_TRUE(after.has_value()) << "a second after the removal, " << who << " holds the removed "
                                   << device_.node << ": " << watch_.Held();
    if (after) {
      std::cout << "figure: " << device_.family << ": " << who << " let go of " << device_.node << " "
                << after->count() << " ms after it went\n";
    }
  }

  // Plugged back in, the device comes back under its own name, free.
  void ExpectBackUnderItsName() {
    farEnd_.PlugBack();
    EXPECT_TRUE(WindowThread::RunUntil(
        [&] { return farEnd_.Done() && (Present(device_) || AnotherNodeCame(device_, nodesBefore_)); },
        std::chrono::seconds(30)))
        << farEnd_.Result();
    EXPECT_EQ(farEnd_.Result(), "plugged");
    EXPECT_TRUE(Present(device_)) << "it came back as another node: " << Listed(NodesOfItsKind(device_.node));
    if (Present(device_)) ExpectFree(device_);
  }

 private:
  const GuestDevice& device_;
  FarEnd& farEnd_;
  RemovalWatch watch_;
  const std::set<std::string> nodesBefore_;
};

// The component while its device goes and comes back.
class ComponentWayBack : public RealDriverTest {};

TEST_P(ComponentWayBack, EndsQuietlyLetsGoAtOnceAndTheDeviceComesBackUnderItsName) {
  port_.Open();
  AwaitQuietLine();
  WayBack wayBack(GetParam(), getpid(), farEnd_);
  const std::size_t sent = wayBack.SendAndPull(3);
  wayBack.ExpectLetGoWithinASecond("the component");

  // The watcher ends by itself, without a message (nothing escapes the loop),
  // and nothing spins.
  EXPECT_TRUE(WindowThread::RunUntil([&] {
    const std::set<std::string> now = Entries("/proc/self/task");
    return std::includes(threadsBefore_.begin(), threadsBefore_.end(), now.begin(), now.end());
  })) << "the watcher still runs";
  const int raisedAtEnd = raised_;
  const double cpuBefore = ProcessCpuMs();
  WindowThread::RunUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_LT(ProcessCpuMs() - cpuBefore, 300.0) << "ms of CPU in the second after the removal; " << ThreadCpu();
  EXPECT_EQ(raised_, raisedAtEnd);

  // What came before the removal is all there, in order.
  EXPECT_GT(received_.size(), 0u);
  EXPECT_LE(received_.size(), sent);
  EXPECT_EQ(received_, Pattern(3, received_.size()));
  RecordProperty("received_before_removal", static_cast<int>(received_.size()));

  // Back while the component is still open; it closes, and opens the device
  // by its name again.
  wayBack.ExpectBackUnderItsName();
  EXPECT_NO_THROW(port_.Close());
  EXPECT_FALSE(port_.Connected());
  if (Present(GetParam())) {
    port_.Open();
    ReceiveFromFarEnd(false, 4096, 4);
    port_.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(UartAndAdapterRemoval, ComponentWayBack, ::testing::Values(AdapterBesideUart),
                         DeviceTestName);
INSTANTIATE_TEST_SUITE_P(AcmOnlyRemoval, ComponentWayBack, ::testing::Values(Gadget), DeviceTestName);
INSTANTIATE_TEST_SUITE_P(PciAndAcmRemoval, ComponentWayBack, ::testing::Values(PciUart), DeviceTestName);

// The program's executable while COM1 goes and comes back.
class ProgramWayBack : public ::testing::TestWithParam<GuestDevice> {
 protected:
  void SetUp() override { ASSERT_EQ(MakeReady(GetParam()), ""); }
};

TEST_P(ProgramWayBack, LetsGoAtOnceTheDeviceComesBackUnderItsNameAndTheProgramEndsWithCode0) {
  const GuestDevice& device = GetParam();
  RealProgram program;
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(WaitFor([&] { return HoldsFlock(program.Pid(), FileOf(device.node)); }, std::chrono::seconds(30)))
      << "the program did not take " << device.node;
  FarEnd farEnd(device.host);
  WayBack wayBack(device, program.Pid(), farEnd);
  // A look of our own at what the driver tells of the removal (root gets
  // past the exclusive mode; no lock).
  const int probe = open(device.node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  KernelLog log;
  wayBack.SendAndPull(5);
  bool hungUp = false;
  std::cout << "fact: " << device.family << ": a descriptor of the removed node: " << Answers(probe, hungUp)
            << "\n";
  EXPECT_TRUE(hungUp) << "the driver did not report the removal";
  close(probe);  // before the device comes back, which it would otherwise keep from its name
  for (const std::string& message : log.Messages())
    std::cout << "fact: " << device.family << ": kernel: " << message << "\n";

  wayBack.ExpectLetGoWithinASecond("the program");
  const double cpuBefore = program.CpuMs();
  usleep(1000000);
  EXPECT_LT(program.CpuMs() - cpuBefore, 300.0) << "ms of CPU in the second after the removal";

  wayBack.ExpectBackUnderItsName();
  // The program still runs, and ends as it does at the end of a session.
  const int status = program.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(AdapterRealProgram, ProgramWayBack, ::testing::Values(Adapter), DeviceTestName);
INSTANTIATE_TEST_SUITE_P(AcmRealProgram, ProgramWayBack, ::testing::Values(Gadget), DeviceTestName);
INSTANTIATE_TEST_SUITE_P(PciRealProgram, ProgramWayBack, ::testing::Values(PciUart), DeviceTestName);

}  // namespace
