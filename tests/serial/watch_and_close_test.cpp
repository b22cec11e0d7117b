// Watching, delivery failures, the device going away, and closing: the
// watcher ends silently where it must, never spins, and closing never
// deadlocks or leaves anything behind.

#include <sys/ioctl.h>

#include <cerrno>
#include <memory>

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
  SysCall call;
  unsigned long request;
  const char* message;
  int raised;  // how often the handler is entered before the watcher ends
};

const DeliveryFailure DeliveryFailures[] = {
    {"Count", SysCall::Ioctl, FIONREAD, "ClearCommError function failed (win error code: 5)", 0},
    {"Read", SysCall::Read, 0, "ReadFile function failed (win error code: 5)", 1},
};

class DeliveryFailureTest : public WatchTest, public ::testing::WithParamInterface<DeliveryFailure> {};

// Raised on the window's thread, handed back to the watcher, and it ends
// there: no further delivery, the port stays open, closing still works.
TEST_P(DeliveryFailureTest, EndsTheWatcherSilentlyAndThePortStaysOpen) {
  const DeliveryFailure& failure = GetParam();
  port_.Open();
  serial_.Fail(failure.call, EIO, failure.request);
  EXPECT_EQ(MessageOf([&] {
              std::uint8_t byte;
              failure.call == SysCall::Read ? port_.Read(&byte, 1) : port_.InputCount();
            }),
            failure.message);

  pty_.Write("x");
  ASSERT_TRUE(WatcherEnded());
  EXPECT_EQ(raised_, failure.raised);
  EXPECT_TRUE(port_.Connected());

  serial_.Heal(failure.call, failure.request);
  pty_.Write("more");
  EXPECT_FALSE(CheckSynchronize());  // nobody is left to hand anything over
  EXPECT_EQ(received_, "");

  port_.Close();
  ExpectClosedAndReleased(descriptorsBefore_);
}

INSTANTIATE_TEST_SUITE_P(Steps, DeliveryFailureTest, ::testing::ValuesIn(DeliveryFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The other end of the pty closed is an adapter pulled out: POLLHUP, and EIO
// from every call after.
TEST_F(WatchTest, TheDeviceGoingAwayEndsTheWatcherWithoutSpinning) {
  port_.Open();
  pty_.Write("ab");
  ASSERT_TRUE(Receive(2));

  const int pollsBefore = serial_.Calls(SysCall::EpollWait);
  pty_.CloseMaster();
  ASSERT_TRUE(WatcherEnded());
  EXPECT_LE(serial_.Calls(SysCall::EpollWait), pollsBefore + 2);
  EXPECT_EQ(received_, "ab");
  EXPECT_TRUE(port_.Connected());

  EXPECT_NO_THROW(port_.Close());
  ExpectClosedAndReleased(descriptorsBefore_ - 1);  // less the master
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

TEST_F(WatchTest, DestroyingTheComponentClosesThePort) {
  auto port = std::make_unique<TComPort>();
  port->Open();
  ASSERT_TRUE(port->Connected());
  pty_.Write("unread");
  port.reset();
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore_);
  EXPECT_TRUE(WatcherEnded());
  EXPECT_FALSE(Exclusive(pty_.Slave()));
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
