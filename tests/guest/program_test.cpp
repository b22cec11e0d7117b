// The program on the kernel's drivers: its main window, created as start-up
// creates it, capturing from COM1 and saving through the save dialog; and the
// real executable, offscreen, holding and draining the port. On the aarch64
// guest COM1 is the PL011 at ttyAMA0.

#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/capture_store.h"
#include "app/main_window.h"
#include "platform/forms/application.h"
#include "tests/guest/guest_host.h"
#include "tests/support/save_test.h"

namespace {

// The window's loop left to itself for a while: it sleeps unless an event
// comes (processEvents with a time limit would poll).
void RunIdle(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// The main window on the machine's own serial system: no seam.
class GuestProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureCount = 0;
    app_ = std::make_unique<TApplication>(argc_, argv_);
    Application->OnModalShown = [this](QDialog& dialog) {
      if (auto* files = qobject_cast<QFileDialog*>(&dialog); files != nullptr && !saveAs_.empty()) {
        Confirm(*files, saveAs_);
      } else {
        shown_.push_back(Describe(dialog).text);
      }
      if (dialog.isVisible()) dialog.reject();
    };
    Application->CreateForm(Form1);
  }
  void TearDown() override {
    app_.reset();
    Form1 = nullptr;
  }

  std::string Capture() const { return std::string(reinterpret_cast<const char*>(CaptureBuffer), CaptureCount); }
  std::string Save() {
    saveAs_ = dir_ / "capture.bin";
    Form1->Button2->Click();
    saveAs_.clear();
    return Exists(dir_ / "capture.bin") ? ReadFile(dir_ / "capture.bin") : "(not saved)";
  }
  // Runs the window's loops until the host has answered and done() holds.
  std::string AwaitHost(const std::function<bool()>& done) {
    std::string reply;
    bool replied = false;
    EXPECT_TRUE(ProcessEventsUntil(
        [&] {
          if (!replied) replied = Host::Instance().TryReply(reply);
          return replied && done();
        },
        std::chrono::seconds(60)))
        << "captured " << CaptureCount << ", host: " << reply << "; " << ReceptionState();
    return reply;
  }

  std::vector<std::string> shown_;  // every modal dialog but the answered save dialog
  std::string saveAs_;
  TempDir dir_;

 private:
  std::unique_ptr<TApplication> app_;
  static inline int argc_ = 1;
  static inline char arg0_[] = "portgrab";
  static inline char* argv_[] = {arg0_, nullptr};
};

TEST_F(GuestProgramTest, UartProgramCapturesAFloodAndTheLineRateAndSavesThemExactly) {
  ASSERT_TRUE(shown_.empty()) << shown_.front();
  ASSERT_TRUE(Form1->ComPort1->Connected());
  Host::Instance().Request("send uart flood 30000 4");
  EXPECT_EQ(AwaitHost([] { return CaptureCount >= 30000; }), "sent 30000");
  Host::Instance().Request("send uart paced 3840 5");
  EXPECT_EQ(AwaitHost([] { return CaptureCount >= 33840; }), "sent 3840");
  const std::string expected = Pattern(4, 30000) + Pattern(5, 3840);
  EXPECT_EQ(CaptureCount, expected.size());
  EXPECT_EQ(Form1->Label2->Caption(), "8430");
  EXPECT_TRUE(Save() == expected) << "the saved file differs from what the host sent";
  EXPECT_TRUE(shown_.empty());
  Form1->Close();
  EXPECT_FALSE(Form1->ComPort1->Connected());
  EXPECT_TRUE(shown_.empty());
}

// The PL011 held by SLIP before the program starts, as the Bluetooth stack
// holds its UART: the window reports no port, as it does on a machine with
// none, and the owner keeps its discipline and its line settings.
class Pl011ProgramTest : public GuestProgramTest {
 protected:
  SlipHolder owner_{"/dev/ttyAMA0"};
  const std::string settings_ = owner_.Settings();
};

TEST_F(Pl011ProgramTest, ReportsNoPortWhileSlipHoldsThePl011) {
  ASSERT_TRUE(owner_.Attached());
  EXPECT_EQ(shown_, std::vector<std::string>{"Unable to open com port (win error code: 2)"});
  EXPECT_FALSE(Form1->ComPort1->Connected());
  EXPECT_EQ(owner_.Discipline(), N_SLIP);
  EXPECT_TRUE(owner_.Settings() == settings_) << "the owner's line settings changed";
  Form1->Close();
}

TEST_F(GuestProgramTest, AdapterOnlyProgramKeepsItsCaptureWhenTheAdapterIsPulled) {
  ASSERT_TRUE(shown_.empty()) << shown_.front();
  ASSERT_TRUE(Form1->ComPort1->Connected());
  Host::Instance().Request("unplug usb 5000 40000 6");
  const std::string reply = AwaitHost([] { return true; });
  ASSERT_EQ(reply.rfind("unplugged ", 0), 0u) << reply;
  // Bytes still on their way are taken; then the address stops for good.
  std::uint32_t last = ~0u;
  ProcessEventsUntil(
      [&] {
        const bool still = CaptureCount == last;
        last = CaptureCount;
        return still;
      },
      std::chrono::milliseconds(300));
  const std::uint32_t captured = CaptureCount;
  const double cpuBefore = ProcessCpuMs();
  RunIdle(std::chrono::seconds(1));
  EXPECT_LT(ProcessCpuMs() - cpuBefore, 300.0) << "ms of CPU in the second after the pull; " << ThreadCpu();
  EXPECT_EQ(CaptureCount, captured);
  EXPECT_TRUE(shown_.empty()) << "no message: " << shown_.front();
  ASSERT_GT(captured, 0u);
  EXPECT_TRUE(Capture() == Pattern(6, captured)) << "the capture before the pull is not what was sent";

  EXPECT_TRUE(Save() == Pattern(6, captured)) << "Save after the pull";
  Form1->Button1->Click();
  EXPECT_EQ(CaptureCount, 0u);
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
  EXPECT_EQ(Save(), "") << "Save after Reset";
  Form1->Close();
  EXPECT_FALSE(Form1->ComPort1->Connected());
  EXPECT_TRUE(shown_.empty()) << "no message on closing: " << shown_.front();
}

// The executable, as a user starts it, on Qt's offscreen platform.
class RealProgram {
 public:
  RealProgram() {
    const char* program = std::getenv("PORTGRAB_PROGRAM");
    pid_ = fork();
    if (pid_ == 0) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      execl(program, "portgrab", nullptr);
      _exit(127);
    }
  }
  ~RealProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t Pid() const { return pid_; }
  // Whether it holds its lock on the node: read from /proc/locks, so that
  // looking takes no lock of our own that the program would then be refused.
  bool Locks(const char* node) const {
    struct stat device {};
    if (stat(node, &device) != 0) return false;
    // "1: FLOCK  ADVISORY  WRITE 123 00:05:87 0 EOF"
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(device.st_ino);
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string index, kind, mode, access, pid, file;
      fields >> index >> kind >> mode >> access >> pid >> file;
      if (kind == "FLOCK" && access == "WRITE" && pid == std::to_string(pid_) && file.ends_with(inode))
        return true;
    }
    return false;
  }
  double CpuMs() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // Ends it with SIGTERM; its exit status, or -1 when it did not end in time.
  int Terminate() {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      usleep(10000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(10000);
  }
  return true;
}

// The real program holds the node and drains it: the lock keeps a second
// look out, and the receive queue, which all descriptors share, empties as
// the program reads; it sends nothing and idles once nothing arrives.
void HoldsAndDrains(const char* node, unsigned seed) {
  RealProgram program;
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(WaitFor([&] { return program.Locks(node); }, std::chrono::seconds(30)))
      << "the program did not take " << node;
  // A second look at the line (root gets past TIOCEXCL).
  const int fd = open(node, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "a second lock was granted";
  Host::Instance().Request("send uart flood 20000 " + std::to_string(seed));
  EXPECT_EQ(Host::Instance().Reply(), "sent 20000");
  // Drained once nothing has waited for a while: the emulated device may still
  // hand the driver bytes that the host has sent.
  int waiting = -1;
  auto emptySince = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor(
      [&] {
        if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting != 0) emptySince = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - emptySince > std::chrono::milliseconds(500);
      },
      std::chrono::seconds(30)))
      << waiting << " bytes left unread";
  close(fd);
  usleep(500000);  // the last repaint
  const double cpuBefore = program.CpuMs();
  usleep(1000000);
  EXPECT_LT(program.CpuMs() - cpuBefore, 300.0) << "ms of CPU in an idle second";
  Host::Instance().Request("heard uart");
  EXPECT_EQ(Host::Instance().Reply(), "heard 0") << "the program sent bytes";
  const int status = program.Terminate();
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status)) << "it did not end";
}

TEST(UartRealProgram, HoldsTtyS0AndDrainsWhatArrives) { HoldsAndDrains("/dev/ttyS0", 7); }

// Where /dev/serial0 names the PL011, as on a Raspberry Pi whose PL011 is on
// the GPIO header.
TEST(Pl011RealProgram, HoldsTheNodeThatSerial0NamesAndDrainsWhatArrives) {
  DevLink serial0("/dev/serial0", "ttyAMA0");
  ASSERT_TRUE(serial0.Made());
  HoldsAndDrains("/dev/ttyAMA0", 9);
}

}  // namespace
