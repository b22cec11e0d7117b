// The hold-off: after a delivery of a few bytes the window's thread runs it
// again after a moment, from a timer of its own, and the watcher does not
// listen meanwhile, so that a device sending a byte at a time costs one
// wake-up of one thread per few bytes. The test's window thread holds its
// timers until the test lets them run: then only what the device or the stop
// signal reports can end a hold-off, and whatever ends it is shown to do so
// at once.

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "tests/serial/serial_test.h"

namespace {

using namespace std::chrono_literals;

class HoldOffTest : public SerialTest {
 protected:
  ~HoldOffTest() override { WindowThread::HoldTimers = false; }
  void HoldHoldOffs() { WindowThread::HoldTimers = true; }
  void LetHoldOffsEnd() { WindowThread::HoldTimers = false; }
  static bool HoldingOff() { return NextTimerDueNs() != 0; }
  // A delivery of one byte, the hold-off after it over, then another: the
  // second is followed by a hold-off, held.
  void StartAHoldOff() {
    port_.Open();
    pty_.Write("a");
    ASSERT_TRUE(Receive(1));
    ASSERT_TRUE(WindowThread::RunUntil([] { return !HoldingOff(); }));
    HoldHoldOffs();
    pty_.Write("b");
    ASSERT_TRUE(Receive(2));
    ASSERT_TRUE(HoldingOff());
  }
};

TEST_F(HoldOffTest, BytesThatArriveDuringItGoTogetherIntoOneDeliveryAfterIt) {
  StartAHoldOff();
  const int waits = serial_.Calls(SysCall::EpollWait);
  pty_.Write("xyz");
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), 3));
  EXPECT_FALSE(WindowThread::RunUntil([&] { return received_.size() > 2; }, 100ms))
      << "a delivery came during the hold-off";
  // At most the wait it began after handing "b" over, if it had not yet.
  EXPECT_LE(serial_.Calls(SysCall::EpollWait), waits + 1) << "the watcher woke for bytes during the hold-off";

  LetHoldOffsEnd();
  ASSERT_TRUE(Receive(5));
  EXPECT_EQ(received_, "abxyz");
  EXPECT_EQ(counts_.back(), 3);  // one delivery for the three
}

// A device that sends many bytes at once has them delivered without a
// hold-off after; one that sends a few has one after.
TEST_F(HoldOffTest, OnlyADeliveryOfAFewBytesIsFollowedByOne) {
  port_.Open();
  HoldHoldOffs();
  const std::string burst(100, 'b');
  pty_.Write(burst);
  ASSERT_TRUE(Receive(100));
  EXPECT_FALSE(HoldingOff()) << "held off after a burst";
  pty_.Write("z");
  ASSERT_TRUE(Receive(101));
  EXPECT_TRUE(HoldingOff()) << "no hold-off after a delivery of one byte";
  LetHoldOffsEnd();
  pty_.Write("y");
  ASSERT_TRUE(Receive(102));
  EXPECT_EQ(received_, burst + "zy");
}

// The run after a hold-off takes what came meanwhile, and no delivery is
// handed over after it to find bytes it took, which would wake both threads
// for nothing; the watcher listens again for what comes later.
TEST_F(HoldOffTest, NoDeliveryFollowsToFindBytesThatTheOneBeforeTook) {
  StartAHoldOff();
  pty_.Write("xyz");
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), 3));
  LetHoldOffsEnd();
  int handOvers = 0;
  ASSERT_TRUE(WindowThread::RunUntil([&] { return received_.size() == 5; }));
  EXPECT_EQ(received_, "abxyz");
  const auto end = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < end) {
    handOvers += CheckSynchronize();
    RunDueTimers();
    WindowThread::WaitForWake(5ms);
  }
  EXPECT_EQ(handOvers, 0) << "a delivery was handed over with nothing left to take";
  EXPECT_FALSE(HoldingOff()) << "a run that found nothing did not end the hold-off";
  pty_.Write("q");
  ASSERT_TRUE(Receive(6));
  EXPECT_EQ(received_, "abxyzq");
}

struct HangUp {
  const char* name;
  bool needsRoot;
  std::function<int(Pty&)> hangUp;  // 0, or the errno of a refusal
};

// The other end of a pseudo-terminal closed; and the terminal layer's own
// hang-up (TIOCVHANGUP), which a driver calls as its adapter is pulled out or
// its UART removed. The guest suite runs these on Debian's kernel too.
const HangUp HangUps[] = {
    {"OtherEndClosed", false,
     [](Pty& pty) {
       pty.CloseMaster();
       return 0;
     }},
    {"DriverHangUp", true, [](Pty& pty) { return ioctl(pty.Slave(), TIOCVHANGUP) == 0 ? 0 : errno; }},
};

void PrintTo(const HangUp& hangUp, std::ostream* out) { *out << hangUp.name; }

class HoldOffHangUpTest : public HoldOffTest, public ::testing::WithParamInterface<HangUp> {};

// The device stays in the watcher's wait during a hold-off: a hang-up ends
// the hold-off at once, and the device is let go.
TEST_P(HoldOffHangUpTest, EndsItAtOnceAndTheDeviceIsLetGo) {
  StartAHoldOff();
  const int device = PortDescriptor();
  ASSERT_GE(device, 0);
  const int refused = GetParam().hangUp(pty_);
  if (refused == EPERM && GetParam().needsRoot) GTEST_SKIP() << "hanging a terminal up takes root";
  ASSERT_EQ(refused, 0);
  EXPECT_TRUE(WindowThread::RunUntil([&] { return !IsOpen(device); })) << "not let go while holding off";
  EXPECT_TRUE(WatcherEnded());
  EXPECT_FALSE(HoldingOff());
  LetHoldOffsEnd();
  EXPECT_NO_THROW(port_.Close());
}

INSTANTIATE_TEST_SUITE_P(HangUps, HoldOffHangUpTest, ::testing::ValuesIn(HangUps),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing ends the hold-off at once, and no delivery runs after it.
TEST_F(HoldOffTest, ClosingEndsItAtOnce) {
  StartAHoldOff();
  pty_.Write("c");
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), 1));
  const auto start = std::chrono::steady_clock::now();
  port_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(HoldingOff());
  LetHoldOffsEnd();
  EXPECT_FALSE(WindowThread::RunUntil([&] { return received_.size() > 2; }, 50ms));
  EXPECT_EQ(received_, "ab");
  EXPECT_FALSE(port_.Connected());
  EXPECT_TRUE(WatcherEnded());
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore_);
}

}  // namespace
