// Opening the port: each failure with its exact text, the port left closed
// with nothing held (no descriptor, no exclusive mode, no watcher), except
// for the modem-status read, after which the port stays open and watched.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tests/serial/errno_clobber.h"
#include "tests/serial/serial_test.h"

namespace {

class OpenErrorTest : public SerialTest {
 protected:
  void ExpectClosedAndReleased() {
    EXPECT_FALSE(port_.Connected());
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore_);
    EXPECT_TRUE(WatcherEnded());
    EXPECT_FALSE(Exclusive(pty_.Slave()));
    EXPECT_TRUE(pty_.SlaveLockable());
  }
};

TEST_F(OpenErrorTest, NoPortPresent) {
  serial_.SetNodes({});
  EXPECT_EQ(MessageOf([&] { port_.Open(); }), "Unable to open com port (win error code: 2)");
  ExpectClosedAndReleased();
}

// Another program holds the port the way terminal programs do.
TEST_F(OpenErrorTest, APortLockedByAnotherProgramIsRefused) {
  ASSERT_EQ(flock(pty_.Slave(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(MessageOf([&] { port_.Open(); }),
            "Unable to open com port (win error code: " + std::to_string(EWOULDBLOCK) + ")");
  ExpectClosedAndReleased();

  ASSERT_EQ(flock(pty_.Slave(), LOCK_UN), 0);
  port_.Open();
  EXPECT_TRUE(port_.Connected());
}

TEST_F(OpenErrorTest, AFileThatIsNoTerminalFailsAtTheFirstTerminalStep) {
  char path[] = "/tmp/portgrab-not-a-tty-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  serial_.SetNodes({path});
  const std::string message = MessageOf([&] { port_.Open(); });
  std::filesystem::remove(path);
  EXPECT_EQ(message, "SetupComm function failed (win error code: " + std::to_string(ENOTTY) + ")");
  ExpectClosedAndReleased();
}

struct OpenStepFailure {
  const char* name;
  SysCall call;
  int error;
  unsigned long request;  // for Ioctl
  int skip;               // calls of that kind that succeed first
  const char* message;
};

// The calls of opening, in order: open, flock, TIOCEXCL, the stop signal, the
// watcher's epoll descriptor;
// tcgetattr (queue sizes: is it a terminal), tcgetattr, tcsetattr, tcgetattr
// (read back), TIOCMBIC (line settings); tcgetattr, tcsetattr (time limits);
// the watcher's thread (refused as when the user's limit on threads is
// reached, RLIMIT_NPROC: EAGAIN).
const OpenStepFailure OpenStepFailures[] = {
    {"OpenDevice", SysCall::Open, EACCES, 0, 0, "Unable to open com port (win error code: 13)"},
    {"Lock", SysCall::Flock, EWOULDBLOCK, 0, 0, "Unable to open com port (win error code: 11)"},
    {"Exclusive", SysCall::Ioctl, EBUSY, TIOCEXCL, 0, "Unable to open com port (win error code: 16)"},
    {"StopSignal", SysCall::EventFd, EMFILE, 0, 0, "Unable to open com port (win error code: 24)"},
    {"Waiter", SysCall::EpollCreate, ENFILE, 0, 0, "Unable to open com port (win error code: 23)"},
    {"QueueSizes", SysCall::TcGetAttr, EIO, 0, 0, "SetupComm function failed (win error code: 5)"},
    {"LineSettingsRead", SysCall::TcGetAttr, EIO, 0, 1, "SetCommState function failed (win error code: 5)"},
    {"LineSettingsApply", SysCall::TcSetAttr, EINVAL, 0, 0, "SetCommState function failed (win error code: 22)"},
    {"LineSettingsReadBack", SysCall::TcGetAttr, EIO, 0, 2, "SetCommState function failed (win error code: 5)"},
    {"ClearDtrRts", SysCall::Ioctl, EIO, TIOCMBIC, 0, "SetCommState function failed (win error code: 5)"},
    {"TimeoutsRead", SysCall::TcGetAttr, EIO, 0, 3, "SetCommTimeouts failed (win error code: 5)"},
    {"TimeoutsApply", SysCall::TcSetAttr, EIO, 0, 1, "SetCommTimeouts failed (win error code: 5)"},
    {"Watcher", SysCall::StartThread, EAGAIN, 0, 0, "Unable to open com port (win error code: 11)"},
};

class OpenStepTest : public OpenErrorTest, public ::testing::WithParamInterface<OpenStepFailure> {};

// The code is the failed call's own, although building the message
// allocates and the allocations here change errno.
TEST_P(OpenStepTest, FailsWithTheStepsTextAndLeavesThePortClosed) {
  const OpenStepFailure& failure = GetParam();
  serial_.Fail(failure.call, failure.error, failure.request, failure.skip);
  EXPECT_EQ(MessageOf([&] {
              ErrnoClobbered clobbered;
              port_.Open();
            }),
            failure.message);
  ExpectClosedAndReleased();

  // Nothing is left behind that would keep a later open out.
  serial_.Heal(failure.call, failure.request);
  port_.Open();
  EXPECT_TRUE(port_.Connected());
}

INSTANTIATE_TEST_SUITE_P(Steps, OpenStepTest, ::testing::ValuesIn(OpenStepFailures),
                         [](const auto& info) { return std::string(info.param.name); });

struct Unhonoured {
  const char* name;
  void (*set)(TComPort& port);
  const char* message;
};

// Settings a Linux terminal cannot carry out, refused by the step they
// belong to.
const Unhonoured UnhonouredSettings[] = {
    {"NoInputQueue", [](TComPort& p) { p.Buffer.InputSize = 0; },
     "SetupComm function failed (win error code: 22)"},
    {"InputQueueBeyondTheTerminals", [](TComPort& p) { p.Buffer.InputSize = 8192; },
     "SetupComm function failed (win error code: 22)"},
    {"OutputQueueBeyondTheTerminals", [](TComPort& p) { p.Buffer.OutputSize = 65536; },
     "SetupComm function failed (win error code: 22)"},
    {"RateWithoutATerminalSpeed", [](TComPort& p) { p.BaudRate = TBaudRate::br14400; },
     "SetCommState function failed (win error code: 22)"},
    {"DiscardNull", [](TComPort& p) { p.DiscardNull = true; },
     "SetCommState function failed (win error code: 22)"},
    {"ReplaceParityErrors", [](TComPort& p) { p.Parity.Replace = true; },
     "SetCommState function failed (win error code: 22)"},
    {"OneAndAHalfStopBits", [](TComPort& p) { p.StopBits = TStopBits::sbOne5StopBits; },
     "SetCommState function failed (win error code: 22)"},
    {"DtrHandshake", [](TComPort& p) { p.FlowControl.ControlDTR = TDTRFlowControl::dtrHandshake; },
     "SetCommState function failed (win error code: 22)"},
    {"RtsToggle", [](TComPort& p) { p.FlowControl.ControlRTS = TRTSFlowControl::rtsToggle; },
     "SetCommState function failed (win error code: 22)"},
    {"DsrFlow", [](TComPort& p) { p.FlowControl.OutDSRFlow = true; },
     "SetCommState function failed (win error code: 22)"},
    {"DsrSensitivity", [](TComPort& p) { p.FlowControl.DSRSensitivity = true; },
     "SetCommState function failed (win error code: 22)"},
    {"CtsFlowWithoutRtsHandshake", [](TComPort& p) { p.FlowControl.OutCTSFlow = true; },
     "SetCommState function failed (win error code: 22)"},
    {"ReadsThatWait", [](TComPort& p) { p.Timeouts.ReadTotalConstant = 100; },
     "SetCommTimeouts failed (win error code: 22)"},
};

class UnhonouredSettingTest : public OpenErrorTest, public ::testing::WithParamInterface<Unhonoured> {};

TEST_P(UnhonouredSettingTest, IsRefusedAtOpenAndThePortStaysClosed) {
  GetParam().set(port_);
  EXPECT_EQ(MessageOf([&] { port_.Open(); }), GetParam().message);
  ExpectClosedAndReleased();
}

INSTANTIATE_TEST_SUITE_P(Settings, UnhonouredSettingTest, ::testing::ValuesIn(UnhonouredSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// The last step: the port stays open and watched.
TEST_F(OpenErrorTest, AFailedModemStatusReadLeavesThePortOpenAndWatched) {
  serial_.Fail(SysCall::Ioctl, EIO, TIOCMGET);
  EXPECT_EQ(MessageOf([&] { port_.Open(); }), "GetCommModemStatus function failed (win error code: 5)");
  EXPECT_TRUE(port_.Connected());
  pty_.Write("still");
  ASSERT_TRUE(Receive(5));
  EXPECT_EQ(received_, "still");
}

// A device without modem lines (a pseudo-terminal, some adapters) answers the
// modem ioctls with ENOTTY or EINVAL: nothing to clear or read, not a failure.
TEST_F(OpenErrorTest, MissingModemLinesAreNoFailure) {
  for (unsigned long request : {TIOCMBIC, TIOCMGET}) {
    for (int error : {ENOTTY, EINVAL}) {
      SCOPED_TRACE(testing::Message() << "request " << request << " errno " << error);
      serial_.Fail(SysCall::Ioctl, error, request);
      EXPECT_NO_THROW(port_.Open());
      EXPECT_TRUE(port_.Connected());
      port_.Close();
      serial_.Heal(SysCall::Ioctl, request);
    }
  }
}

}  // namespace
