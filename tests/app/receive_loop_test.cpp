// Reception through the real main window: a pseudo-terminal as the first
// serial port, bytes written to it as the device sends them. What is
// captured, what the address shows, and where failures surface or do not.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/forms/error_report.h"
#include "tests/support/app_test.h"
#include "tests/support/pty.h"
#include "tests/support/thread_list.h"

namespace {

using namespace std::chrono_literals;

// Writes a stream from a thread of its own: a pty's writer blocks whenever the
// terminal's buffer is full, and the window's thread has to run meanwhile.
class StreamWriter {
 public:
  StreamWriter(int master, std::string bytes) : master_(master), bytes_(std::move(bytes)) {
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~StreamWriter() {
    stop_ = true;
    thread_.join();
  }
  bool Done() const { return done_; }

 private:
  void Run() {
    std::string_view rest(bytes_);
    while (!rest.empty() && !stop_) {
      pollfd writable{master_, POLLOUT, 0};
      if (poll(&writable, 1, 50) <= 0) continue;
      const ssize_t written = write(master_, rest.data(), std::min<std::size_t>(rest.size(), 512));
      if (written > 0) {
        rest.remove_prefix(static_cast<std::size_t>(written));
      } else if (errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    done_ = rest.empty();
  }

  const int master_;
  const std::string bytes_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ReceiveLoopTest : public AppTest {
 protected:
  // The pty as the system's first serial port, then the window as start-up
  // creates it, which opens the port.
  void CreateWithPort() {
    serial_.SetNodes({pty_.SlavePath()});
    CreateMainForm();
    ASSERT_TRUE(Form1->ComPort1->Connected());
  }
  std::string Captured() const { return std::string(reinterpret_cast<const char*>(CaptureBuffer), CaptureCount); }
  bool CaptureReaches(std::uint32_t count) {
    return ProcessEventsUntil([&] { return CaptureCount >= count; });
  }
  // The port's own descriptor of the terminal (the test holds another); -1
  // when it has none.
  int PortDescriptor() const {
    for (int fd : DescriptorsOn(pty_.SlavePath())) {
      if (fd != pty_.Slave()) return fd;
    }
    return -1;
  }
  // The component's watcher thread is gone from the process's thread list.
  bool WatcherEnds() {
    return ProcessEventsUntil([&] { return ThreadsNamed("serial watcher") == 0; });
  }
  // The window still does its work: Reset empties the capture, and closing it
  // closes the port with no report and ends the program.
  void ExpectResetAndCloseWork() {
    const std::size_t reports = modals_.size();
    Form1->Button1->Click();
    EXPECT_EQ(CaptureCount, 0u);
    EXPECT_EQ(Form1->Label2->Caption(), "0000");
    Form1->Close();
    EXPECT_EQ(modals_.size(), reports);
    EXPECT_FALSE(Form1->ComPort1->Connected());
    EXPECT_TRUE(Application->Terminated());
  }

  Pty pty_;
};

TEST_F(ReceiveLoopTest, BytesAreCapturedUnchangedInOrderAndTheAddressFollows) {
  CreateWithPort();
  const std::string bytes("\x00\x0D\x0A\x11\x13\x1A\xFF", 7);
  pty_.Write(bytes);
  ASSERT_TRUE(CaptureReaches(7));
  EXPECT_EQ(Captured(), bytes);
  EXPECT_EQ(Form1->Label2->Caption(), "0007");

  pty_.Write("0123456789");
  ASSERT_TRUE(CaptureReaches(17));
  EXPECT_EQ(Captured(), bytes + "0123456789");
  EXPECT_EQ(Form1->Label2->Caption(), "0011");
  EXPECT_TRUE(modals_.empty());
}

// They wait in the terminal's queue until the window's thread first runs.
TEST_F(ReceiveLoopTest, BytesWaitingBeforeTheWindowExistsAreCapturedOnceTheLoopRuns) {
  pty_.Write("early");  // plain letters: the terminal is not raw yet
  CreateWithPort();
  ASSERT_TRUE(CaptureReaches(5));
  EXPECT_EQ(Captured(), "early");
  EXPECT_EQ(Form1->Label2->Caption(), "0005");
}

TEST_F(ReceiveLoopTest, ASteadyStreamFillsTheStoreWithExactlyItsFirstBytes) {
  CreateWithPort();
  constexpr std::size_t Sent = 70000;
  std::string stream(Sent, '\0');
  for (std::size_t i = 0; i < Sent; ++i) stream[i] = static_cast<char>(i % 251);  // shows loss and reordering
  StreamWriter writer(pty_.Master(), stream);
  // The receive loop reads every byte once, those beyond the store included.
  ASSERT_TRUE(ProcessEventsUntil([&] { return writer.Done() && serial_.BytesRead() >= Sent; }, 120s));

  int waiting = -1;
  ASSERT_EQ(ioctl(pty_.Slave(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);
  EXPECT_EQ(CaptureCount, CaptureCapacity);
  EXPECT_EQ(Form1->Label2->Caption(), "10000");
  EXPECT_TRUE(Captured() == stream.substr(0, CaptureCapacity));
  EXPECT_TRUE(modals_.empty());
}

// Bytes that arrive while the handler runs are taken by the same call; the
// handler's Count (what waited when it was raised) is no limit, and nothing
// is raised for bytes already taken.
TEST_F(ReceiveLoopTest, ABurstDuringTheHandlerIsTakenInTheSameCall) {
  const std::string burst(100, 'b');
  int reads = 0;
  serial_.OnRead = [&] {
    // The first read of the device is the delivery's count, which takes "a";
    // the second is the handler's count once it has taken it.
    if (++reads != 2) return;
    pty_.Write(burst);
    // Landed in the terminal's queue (the pty moves bytes over asynchronously).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (int waiting = 0; waiting < int(burst.size()) && std::chrono::steady_clock::now() < deadline;) {
      ioctl(pty_.Slave(), FIONREAD, &waiting);
      std::this_thread::yield();
    }
  };
  CreateWithPort();
  struct Call {
    int count;
    std::uint32_t capturedAfter;
  };
  std::vector<Call> calls;
  auto handler = Bind(Form1, &TForm1::ComPort1RxChar);
  Form1->ComPort1->OnRxChar = [&](TObject* sender, int count) {
    handler(sender, count);
    calls.push_back({count, CaptureCount});
  };

  pty_.Write("a");
  ASSERT_TRUE(CaptureReaches(1 + burst.size()));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].count, 1);
  EXPECT_EQ(calls[0].capturedAfter, 1 + burst.size());

  pty_.Write("z");
  ASSERT_TRUE(CaptureReaches(2 + burst.size()));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].capturedAfter, 2 + burst.size());
  EXPECT_EQ(Captured(), "a" + burst + "z");
}

struct ModalCase {
  const char* name;
  void (*show)();
};
void PrintTo(const ModalCase& modal, std::ostream* out) { *out << modal.name; }

const ModalCase ModalCases[] = {
    {"ErrorReport", [] { RunHandler([] { throw Exception("Failed"); }); }},
    {"MessageBox",
     [] {
       QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(Application->Title()), "Notice",
                       QMessageBox::Ok);
       Application->RunModal(box);
     }},
};

class ModalReceiveTest : public ReceiveLoopTest, public ::testing::WithParamInterface<ModalCase> {};

// The dialog's own loop runs the deliveries: it is answered only once the
// bytes written while it is open have been captured.
TEST_P(ModalReceiveTest, CaptureGoesOnWhileAModalWindowIsOpen) {
  CreateWithPort();
  bool arrivedWhileOpen = false;
  std::string addressWhileOpen;
  Application->OnModalShown = [&](QDialog& dialog) {
    RecordModal(dialog);
    pty_.Write("abc");
    auto* check = new QTimer(&dialog);
    QObject::connect(check, &QTimer::timeout, &dialog, [&] {
      if (CaptureCount < 3) return;
      arrivedWhileOpen = true;
      addressWhileOpen = Form1->Label2->Caption();
      dialog.reject();
    });
    check->start(5);
    QTimer::singleShot(10s, &dialog, &QDialog::reject);  // gives up rather than hang
  };
  GetParam().show();

  EXPECT_TRUE(arrivedWhileOpen);
  EXPECT_EQ(addressWhileOpen, "0003");
  EXPECT_EQ(Captured(), "abc");
  EXPECT_EQ(modals_.size(), 1u);
}

// A device that goes while a modal window is open is let go from the
// dialog's own loop, before the dialog closes.
TEST_P(ModalReceiveTest, ADeviceThatGoesWhileAModalWindowIsOpenIsLetGoFromItsLoop) {
  CreateWithPort();
  pty_.Write("ab");
  ASSERT_TRUE(CaptureReaches(2));
  const int device = PortDescriptor();
  ASSERT_GE(device, 0);
  bool releasedWhileOpen = false;
  Application->OnModalShown = [&](QDialog& dialog) {
    RecordModal(dialog);
    pty_.CloseMaster();
    auto* check = new QTimer(&dialog);
    QObject::connect(check, &QTimer::timeout, &dialog, [&] {
      if (IsOpen(device)) return;
      releasedWhileOpen = pty_.SlaveLockable();
      dialog.reject();
    });
    check->start(5);
    QTimer::singleShot(10s, &dialog, &QDialog::reject);  // gives up rather than hang
  };
  GetParam().show();

  EXPECT_TRUE(releasedWhileOpen);
  EXPECT_EQ(modals_.size(), 1u);  // the test's own: the device going shows nothing
  ASSERT_TRUE(WatcherEnds());
  EXPECT_EQ(Captured(), "ab");
  EXPECT_TRUE(Form1->ComPort1->Connected());
  ExpectResetAndCloseWork();
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ModalReceiveTest, ::testing::ValuesIn(ModalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveLoopTest, TheDeviceGoingAwayMidStreamShowsNothingAndTheWindowStillCloses) {
  CreateWithPort();
  pty_.Write("abc");
  ASSERT_TRUE(CaptureReaches(3));
  ASSERT_EQ(ThreadsNamed("serial watcher"), 1);
  const int device = PortDescriptor();
  ASSERT_GE(device, 0);
  pty_.CloseMaster();
  // Let go at once, so that the node's name is free for the device to come
  // back under; the port stays open until the window closes.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !IsOpen(device); }));
  EXPECT_TRUE(pty_.SlaveLockable());
  ASSERT_TRUE(WatcherEnds());
  QCoreApplication::processEvents();
  EXPECT_TRUE(Form1->ComPort1->Connected());

  EXPECT_EQ(Captured(), "abc");
  EXPECT_EQ(Form1->Label2->Caption(), "0003");
  EXPECT_TRUE(modals_.empty());
  ExpectResetAndCloseWork();
}

// Closing while a stream arrives: no deadlock with a delivery already handed
// over, no report, and what was captured is an unchanged start of the stream.
TEST_F(ReceiveLoopTest, ClosingWhileBytesArriveEndsCleanly) {
  CreateWithPort();
  std::string stream(20000, '\0');
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<char>(i % 251);
  StreamWriter writer(pty_.Master(), stream);
  ASSERT_TRUE(CaptureReaches(100));
  Form1->Close();
  EXPECT_TRUE(modals_.empty());
  EXPECT_FALSE(Form1->ComPort1->Connected());
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(Captured() == stream.substr(0, CaptureCount));
}

// The session ends without FormClose: destroying the application closes the
// port with the window, a delivery still pending reaches no handler of the
// destroyed window, the port is let go, and Form1 no longer points at it.
TEST_F(ReceiveLoopTest, EndingTheApplicationClosesThePortAndClearsForm1) {
  CreateWithPort();
  bool reached = false;
  Form1->ComPort1->OnRxChar = [&](TObject*, int) { reached = true; };
  pty_.Write("late");
  // Waits without running events, so that the delivery stays pending.
  const auto arrived = std::chrono::steady_clock::now() + 10s;
  int waiting = 0;
  while ((ioctl(pty_.Slave(), FIONREAD, &waiting) != 0 || waiting != 4) &&
         std::chrono::steady_clock::now() < arrived) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(waiting, 4);
  DestroyApplication();
  EXPECT_EQ(Form1, nullptr);
  EXPECT_FALSE(reached);
  int exclusive = 1;
  ASSERT_EQ(ioctl(pty_.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ThreadsNamed("serial watcher") != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();  // an ended thread can stay listed for a moment after its join
  }
  EXPECT_EQ(ThreadsNamed("serial watcher"), 0);
}

struct OpenFailureCase {
  const char* name;
  bool portPresent;
  SysCall call;
  unsigned long request;
  int error;
  const char* report;
  bool watched;  // the failure leaves the port open and watched
};
void PrintTo(const OpenFailureCase& failure, std::ostream* out) { *out << failure.name; }

const OpenFailureCase OpenFailureCases[] = {
    {"NoPort", false, SysCall::Open, 0, ENOENT, "Unable to open com port (win error code: 2)", false},
    {"LineSettings", true, SysCall::TcSetAttr, 0, EIO, "SetCommState function failed (win error code: 5)", false},
    // The user's limit on threads reached.
    {"Watcher", true, SysCall::StartThread, 0, EAGAIN, "Unable to open com port (win error code: 11)", false},
    {"ModemStatus", true, SysCall::Ioctl, TIOCMGET, EIO, "GetCommModemStatus function failed (win error code: 5)",
     true},
};

class OpenFailureTest : public ReceiveLoopTest, public ::testing::WithParamInterface<OpenFailureCase> {};

// Reported while the window is created, with the text as it is (it ends in
// ")", so no full stop); the window is created all the same and works.
TEST_P(OpenFailureTest, IsReportedAndTheWindowStillWorks) {
  const OpenFailureCase& failure = GetParam();
  if (failure.portPresent) {
    serial_.SetNodes({pty_.SlavePath()});
    serial_.Fail(failure.call, failure.error, failure.request);
  }
  CreateMainForm();
  ASSERT_NE(Form1, nullptr);
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].text, failure.report);
  EXPECT_EQ(modals_[0].title, Application->Title());
  EXPECT_EQ(modals_[0].icon, QMessageBox::Critical);
  EXPECT_EQ(Application->MainForm(), Form1);
  EXPECT_EQ(Form1->ComPort1->Connected(), failure.watched);
  // Nothing of a port that did not open is held: only the test's own descriptor is on the terminal
  // (and, of a watched one, its own two: the device and the watcher's listener).
  EXPECT_EQ(DescriptorsOn(pty_.SlavePath()).size(), failure.watched ? 3u : 1u);

  if (failure.watched) {
    pty_.Write("ok");
    ASSERT_TRUE(CaptureReaches(2));
    EXPECT_EQ(Form1->Label2->Caption(), "0002");
  }
  ExpectResetAndCloseWork();
}

INSTANTIATE_TEST_SUITE_P(Steps, OpenFailureTest, ::testing::ValuesIn(OpenFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeliveryFailureCase {
  const char* name;
  int error;  // of the device's read
};
void PrintTo(const DeliveryFailureCase& failure, std::ostream* out) { *out << failure.name; }

const DeliveryFailureCase DeliveryFailureCases[] = {
    {"DeviceGone", EIO},
    {"Refused", EINVAL},
};

class DeliveryFailureTest : public ReceiveLoopTest, public ::testing::WithParamInterface<DeliveryFailureCase> {};

// Shown nowhere; it ends reception for the rest of the run, and what was
// captured before stays.
TEST_P(DeliveryFailureTest, ShowsNothingAndEndsReception) {
  const DeliveryFailureCase& failure = GetParam();
  CreateWithPort();
  pty_.Write("ab");
  ASSERT_TRUE(CaptureReaches(2));

  ASSERT_EQ(ThreadsNamed("serial watcher"), 1);
  serial_.Fail(SysCall::Read, failure.error);
  pty_.Write("c");
  ASSERT_TRUE(WatcherEnds());
  serial_.Heal(SysCall::Read);
  pty_.Write("d");
  QCoreApplication::processEvents();

  EXPECT_TRUE(modals_.empty());
  EXPECT_EQ(Captured(), "ab");
  EXPECT_EQ(Form1->Label2->Caption(), "0002");
  EXPECT_TRUE(Form1->ComPort1->Connected());
  ExpectResetAndCloseWork();
}

INSTANTIATE_TEST_SUITE_P(Errors, DeliveryFailureTest, ::testing::ValuesIn(DeliveryFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed abort stops the close: reported, the window stays open, the port
// open and watched; closing again once it works ends the program.
TEST_F(ReceiveLoopTest, AFailedAbortOnCloseIsReportedAndTheWindowStays) {
  CreateWithPort();
  serial_.Fail(SysCall::TcFlush, EINVAL);
  Form1->Close();
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].text, "PurgeComm function failed (win error code: 22)");
  EXPECT_EQ(modals_[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(Application->Terminated());
  EXPECT_TRUE(Form1->ComPort1->Connected());

  pty_.Write("on");
  ASSERT_TRUE(CaptureReaches(2));
  serial_.Heal(SysCall::TcFlush);
  Form1->Close();
  EXPECT_EQ(modals_.size(), 1u);
  EXPECT_TRUE(Application->Terminated());
}

}  // namespace
