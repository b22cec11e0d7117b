// The program on the kernel's drivers: its main window, created as start-up
// creates it, capturing from COM1 and saving through the save dialog; and the
// real executable, offscreen, holding and draining the port (and letting it
// go when its device goes: way_back_test.cpp). On the aarch64 guest COM1 is
// the PL011 at ttyAMA0.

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
#include "tests/guest/far_end.h"
#include "tests/guest/guest_devices.h"
#include "tests/guest/guest_host.h"
#include "tests/guest/process_view.h"
#include "tests/guest/real_program.h"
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
  // Runs the window's loops until the far end is done and done() holds; what
  // came of it.
  std::string Await(FarEnd& farEnd, const std::function<bool()>& done) {
    EXPECT_TRUE(ProcessEventsUntil([&] { return farEnd.Done() && done(); }, std::chrono::seconds(120)))
        << "captured " << CaptureCount << ", far end: " << farEnd.Result() << "; " << ReceptionState();
    return farEnd.Result();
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
  FarEnd uart(IsaUart.host);  // the machine's own UART: on the aarch64 guest, the PL011
  uart.Send(false, 30000, 4);
  EXPECT_EQ(Await(uart, [] { return CaptureCount >= 30000; }), "sent 30000");
  uart.Send(true, 3840, 5);
  EXPECT_EQ(Await(uart, [] { return CaptureCount >= 33840; }), "sent 3840");
  const std::string expected = Pattern(4, 30000) + Pattern(5, 3840);
  EXPECT_EQ(CaptureCount, expected.size());
  EXPECT_EQ(Form1->Label2->Caption(), "8430");
  EXPECT_TRUE(Save() == expected) << "the saved file differs from what the host sent";
  EXPECT_TRUE(shown_.empty());
  Form1->Close();
  EXPECT_FALSE(Form1->ComPort1->Connected());
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(uart.Heard(), 0u) << "the program sent bytes";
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

TEST_F(GuestProgramTest, AdapterOnlyProgramKeepsItsCaptureWhenTheAdapterIsPulledAndClosesWhenItIsBack) {
  ASSERT_TRUE(shown_.empty()) << shown_.front();
  ASSERT_TRUE(Form1->ComPort1->Connected());
  FarEnd adapter(Adapter.host);
  adapter.SendAndPull(5000, 40000, 6);
  const std::string reply = Await(adapter, [] { return true; });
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

  // Plugged back in, it is ttyUSB0 again; the window captures no more
  // (nothing opens the port again) and works as before.
  adapter.PlugBack();
  EXPECT_EQ(Await(adapter, [] { return Present(Adapter) || access("/dev/ttyUSB1", F_OK) == 0; }), "plugged");
  EXPECT_TRUE(Present(Adapter)) << "the adapter came back as another node";
  EXPECT_EQ(CaptureCount, captured);
  EXPECT_TRUE(Save() == Pattern(6, captured)) << "Save after the pull";
  Form1->Button1->Click();
  EXPECT_EQ(CaptureCount, 0u);
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
  EXPECT_EQ(Save(), "") << "Save after Reset";
  Form1->Close();
  EXPECT_FALSE(Form1->ComPort1->Connected());
  EXPECT_TRUE(shown_.empty()) << "no message on closing: " << shown_.front();
}

// The window on the gadget, the guest's only port.
class AcmOnlyProgram : public GuestProgramTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeReady(Gadget), "");
    GuestProgramTest::SetUp();
  }
};

TEST_F(AcmOnlyProgram, CapturesTheLineRateAndTheFirst65536BytesOfAMegabyteAndSavesThemExactly) {
  ASSERT_TRUE(shown_.empty()) << shown_.front();
  ASSERT_TRUE(Form1->ComPort1->Connected());
  FarEnd gadget(Gadget.host);
  gadget.Send(true, 3840, 8);
  EXPECT_EQ(Await(gadget, [] { return CaptureCount >= 3840; }), "sent 3840");
  EXPECT_EQ(gadget.Heard(), 0u) << "bytes went out to the device";
  gadget.Send(false, Gadget.flood, 9);
  EXPECT_EQ(Await(gadget, [] { return CaptureCount == CaptureCapacity; }), "sent " + std::to_string(Gadget.flood));
  EXPECT_EQ(gadget.Heard(), 0u) << "bytes went out to the device";
  const std::string expected = Pattern(8, 3840) + Pattern(9, CaptureCapacity - 3840);
  EXPECT_EQ(Form1->Label2->Caption(), "10000");
  EXPECT_TRUE(Capture() == expected) << "the capture differs from what the gadget sent";
  EXPECT_TRUE(Save() == expected) << "the saved file differs from what the gadget sent";
  Form1->Close();
  EXPECT_FALSE(Form1->ComPort1->Connected());
  EXPECT_TRUE(shown_.empty()) << shown_.front();
}

// The real program holds the node and drains it: the lock keeps a second
// look out, and the receive queue, which all descriptors share, empties as
// the program reads; it sends nothing and idles once nothing arrives.
void HoldsAndDrains(const GuestDevice& device, unsigned seed) {
  RealProgram program;
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(WaitFor([&] { return HoldsFlock(program.Pid(), FileOf(device.node)); }, std::chrono::seconds(30)))
      << "the program did not take " << device.node;
  // A second look at the line (root gets past TIOCEXCL).
  const int fd = open(device.node, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "a second lock was granted";
  FarEnd farEnd(device.host);
  farEnd.Send(false, 20000, seed);
  EXPECT_TRUE(WaitFor([&] { return farEnd.Done(); }, std::chrono::seconds(60)));
  EXPECT_EQ(farEnd.Result(), "sent 20000");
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
  EXPECT_EQ(farEnd.Heard(), 0u) << "the program sent bytes";
  const int status = program.Terminate();
  EXPECT_TRUE(WIFSIGNALED(status) || WIFEXITED(status)) << "it did not end";
}

TEST(UartRealProgram, HoldsTtyS0AndDrainsWhatArrives) { HoldsAndDrains(IsaUart, 7); }

// Where /dev/serial0 names the PL011, as on a Raspberry Pi whose PL011 is on
// the GPIO header.
TEST(Pl011RealProgram, HoldsTheNodeThatSerial0NamesAndDrainsWhatArrives) {
  DevLink serial0("/dev/serial0", "ttyAMA0");
  ASSERT_TRUE(serial0.Made());
  HoldsAndDrains(Pl011Uart, 9);
}

}  // namespace
