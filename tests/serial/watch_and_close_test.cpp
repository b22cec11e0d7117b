// Watching, delivery failures, the device going away, and closing: the
// watcher ends silently where it must, never spins, and closing never
// deadlocks or leaves anything behind.

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "tests/serial/errno_clobber.h"
#include "tests/serial/serial_test.h"

namespace {

class WatchTest : public SerialTest {
 protected:
  void ExpectClosedAndReleased(int descriptors) {
    EXPECT_FALSE(port_.Connected());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(WatcherEnded());
  }
};

struct DeliveryFailure {
  const char* name;
  int error;        // of the device's read
  bool deviceGone;  // the error says the device has gone: its descriptor is let go
};

const DeliveryFailure DeliveryFailures[] = {
    {"IoError", EIO, true},
    {"NoSuchDeviceAddress", ENXIO, true},
    {"NoSuchDevice", ENODEV, true},
    {"Refused", EINVAL, false},
};

class DeliveryFailureTest : public WatchTest, public ::testing::WithParamInterface<DeliveryFailure> {};

// The count reads the device, so a read that fails fails the count of the
// delivery, before its handler: each step with its own text. Raised on the
// window's thread, handed back to the watcher, and it ends there: no further
// delivery, the port stays open, closing still works. When the error says
// the device has gone, its descriptor is closed at once, with its lock and
// exclusive mode; otherwise the port holds it until it closes.
TEST_P(DeliveryFailureTest, EndsTheWatcherSilentlyAndThePortStaysOpen) {
  const DeliveryFailure& failure = GetParam();
  port_.Open();
  const int device = PortDescriptor();
  ASSERT_GE(device, 0);
  serial_.Fail(SysCall::Read, failure.error);
  pty_.Write("x");
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), 1));
  const std::string code = " (win error code: " + std::to_string(failure.error) + ")";
  std::uint8_t byte;
  ErrnoClobbered clobbered;  // the code survives the messages' allocations
  EXPECT_EQ(MessageOf([&] { port_.InputCount(); }), "ClearCommError function failed" + code);
  EXPECT_EQ(MessageOf([&] { port_.Read(&byte, 1); }), "ReadFile function failed" + code);

  ASSERT_TRUE(WatcherEnded());
  EXPECT_EQ(raised_, 0);
  EXPECT_TRUE(port_.Connected());
  EXPECT_EQ(IsOpen(device), !failure.deviceGone);
  EXPECT_EQ(pty_.SlaveLockable(), failure.deviceGone);
  EXPECT_EQ(Exclusive(pty_.Slave()), !failure.deviceGone);

  serial_.Heal(SysCall::Read);
  pty_.Write("more");
  EXPECT_FALSE(CheckSynchronize());  // nobody is left to hand anything over
  EXPECT_EQ(received_, "");

  port_.Close();
  ExpectClosedAndReleased(descriptorsBefore_);
}

INSTANTIATE_TEST_SUITE_P(Steps, DeliveryFailureTest, ::testing::ValuesIn(DeliveryFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The other end of the pty closed is an adapter pulled out: a hang-up
// (EPOLLHUP), and EIO from every call after. The descriptor is closed at once,
// so that the node's name is free for the device to come back under; the port
// stays Connected until it closes, and closing has nothing left to do but
// succeeds.
TEST_F(WatchTest, TheDeviceGoingAwayIsLetGoAtOnceWithoutSpinning) {
  port_.Open();
  pty_.Write("ab");
  ASSERT_TRUE(Receive(2));
  const int device = PortDescriptor();
  ASSERT_GE(device, 0);
  EXPECT_FALSE(pty_.SlaveLockable());

  const int pollsBefore = serial_.Calls(SysCall::EpollWait);
  pty_.CloseMaster();
  ASSERT_TRUE(WindowThread::RunUntil([&] { return !IsOpen(device); }));
  EXPECT_TRUE(pty_.SlaveLockable());
  ASSERT_TRUE(WatcherEnded());
  EXPECT_LE(serial_.Calls(SysCall::EpollWait), pollsBefore + 2);
  EXPECT_EQ(received_, "ab");
  EXPECT_EQ(raised_, 1);
  EXPECT_TRUE(port_.Connected());
  EXPECT_FALSE(CheckSynchronize());

  EXPECT_NO_THROW(port_.Close());
  ExpectClosedAndReleased(descriptorsBefore_ - 1);  // less the master
}

// Once let go, the descriptor's number can be taken by any other open of the
// process: a count, a read or the close of the port must not reach it.
TEST_F(WatchTest, ANumberTakenAfterTheDeviceWentIsNeverTouched) {
  port_.Open();
  const int device = PortDescriptor();
  ASSERT_GE(device, 0);
  pty_.CloseMaster();
  ASSERT_TRUE(WindowThread::RunUntil([&] { return !IsOpen(device); }));
  ASSERT_TRUE(WatcherEnded());

  Pty other;
  ASSERT_EQ(dup2(other.Slave(), device), device);
  termios raw{};
  ASSERT_EQ(tcgetattr(device, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(device, TCSANOW, &raw), 0);
  other.Write("z");
  ASSERT_TRUE(TerminalHolds(device, 1));

  std::uint8_t byte = 0;
  EXPECT_THROW(port_.InputCount(), EComPort);
  EXPECT_THROW(port_.Read(&byte, 1), EComPort);
  EXPECT_NO_THROW(port_.Close());
  EXPECT_TRUE(IsOpen(device));
  int waiting = 0;
  EXPECT_EQ(ioctl(device, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 1);
  close(device);
}

// The close path: the watcher is blocked in a hand-over that the window's
// thread has not run yet. Closing runs it, then ends the watcher.
TEST_F(WatchTest, CloseRunsADeliveryAlreadyHandedOverAndNoneAfter) {
  port_.Open();
  pty_.Write("last");
  ASSERT_TRUE(WindowThread::WaitForWake());

  port_.Close();
  EXPECT_EQ(received_, "last");
  EXPECT_FALSE(CheckSynchronize());
  ExpectClosedAndReleased(descriptorsBefore_);
}

struct PurgeFailure {
  const char* name;
  int error;
  bool deviceGone;
};

const PurgeFailure PurgeFailures[] = {
    {"Refused", EINVAL, false},
    {"DeviceIoError", EIO, true},
    {"NoSuchDeviceAddress", ENXIO, true},
    {"NoSuchDevice", ENODEV, true},
};

class PurgeFailureTest : public WatchTest, public ::testing::WithParamInterface<PurgeFailure> {};

// An abort that fails stops the close with the port still open and watched;
// a device that has gone has nothing to abort, so the close goes on.
TEST_P(PurgeFailureTest, StopsTheCloseUnlessTheDeviceIsGone) {
  const PurgeFailure& failure = GetParam();
  port_.Open();
  serial_.Fail(SysCall::TcFlush, failure.error);
  if (failure.deviceGone) {
    EXPECT_NO_THROW(port_.Close());
    ExpectClosedAndReleased(descriptorsBefore_);
    EXPECT_FALSE(Exclusive(pty_.Slave()));
    return;
  }
  EXPECT_EQ(MessageOf([&] { port_.Close(); }),
            "PurgeComm function failed (win error code: " + std::to_string(failure.error) + ")");
  EXPECT_TRUE(port_.Connected());
  pty_.Write("on");
  ASSERT_TRUE(Receive(2));
  EXPECT_EQ(received_, "on");

  serial_.Heal(SysCall::TcFlush);
  port_.Close();  // closing again runs the close again
  ExpectClosedAndReleased(descriptorsBefore_);
}

INSTANTIATE_TEST_SUITE_P(Errors, PurgeFailureTest, ::testing::ValuesIn(PurgeFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// As at the end of the program: bytes waiting unread are discarded with the
// port, and the delivery that runs while the port closes does not reach the
// handler of a window that is going away.
TEST_F(WatchTest, DestroyingTheComponentClosesThePortAndDiscardsWhatWasNotRead) {
  auto port = std::make_unique<TComPort>();
  bool handlerReached = false;
  port->OnRxChar = [&](TObject*, int) { handlerReached = true; };
  port->Open();
  ASSERT_TRUE(port->Connected());
  pty_.Write("unread");
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), 6));
  ASSERT_TRUE(WindowThread::WaitForWake());  // a delivery for them is handed over
  port.reset();
  EXPECT_FALSE(handlerReached);
  int waiting = -1;
  ASSERT_EQ(ioctl(pty_.Slave(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore_);
  EXPECT_TRUE(WatcherEnded());
  EXPECT_FALSE(Exclusive(pty_.Slave()));
}

// With no handler bound, bytes that wait are handed over once, not again and
// again: the watcher sleeps until more arrive. The first delivery after a
// handler is bound takes them with the new ones.
TEST_F(WatchTest, WithNoHandlerBytesThatWaitAreHandedOverOnceAndCostNoCpu) {
  port_.OnRxChar = nullptr;
  port_.Open();
  pty_.Write("waiting");
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), 7));
  timespec cpuStart{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
  const int waitsBefore = serial_.Calls(SysCall::EpollWait);
  int handOvers = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    handOvers += CheckSynchronize();
    WindowThread::WaitForWake(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
  }
  timespec cpuEnd{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
  const double cpuMs = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
  EXPECT_GE(handOvers, 1);
  EXPECT_LE(handOvers, 2);  // the pty may pass the bytes on in two pieces
  EXPECT_LE(serial_.Calls(SysCall::EpollWait) - waitsBefore, 3);
  EXPECT_LT(cpuMs, 50.0);

  port_.OnRxChar = [this](TObject*, int) {
    char chunk[64];
    while (port_.InputCount() > 0)
      received_.append(chunk, static_cast<std::size_t>(port_.Read(chunk, sizeof chunk)));
  };
  pty_.Write("more");
  ASSERT_TRUE(Receive(11));
  EXPECT_EQ(received_, "waitingmore");
}

// Without the bytes event in Events nothing is raised for them; the watcher
// still sees the device go.
TEST_F(WatchTest, WithoutTheBytesEventNothingIsRaisedAndAHangUpStillEndsTheWatcher) {
  port_.Events = evBreak | evCTS | evError;
  port_.Open();
  pty_.Write("ignored");
  EXPECT_FALSE(WindowThread::RunUntil([&] { return raised_ > 0; }, std::chrono::milliseconds(200)));
  EXPECT_EQ(ThreadsNamed("serial watcher"), 1);
  pty_.CloseMaster();
  ASSERT_TRUE(WatcherEnded());
  EXPECT_EQ(raised_, 0);
}

// Even when the abort step fails and nothing else would let go of the device.
TEST_F(WatchTest, DestroyingTheComponentClosesThePortWhenTheAbortFails) {
  auto port = std::make_unique<TComPort>();
  port->Open();
  serial_.Fail(SysCall::TcFlush, EINVAL);
  port.reset();
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore_);
  EXPECT_TRUE(WatcherEnded());
  EXPECT_FALSE(Exclusive(pty_.Slave()));
}

}  // namespace
