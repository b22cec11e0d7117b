// The watcher's hold-off: after a delivery of a few bytes it stops listening
// for arrivals for a moment, so that a device sending a byte at a time costs
// a delivery per few bytes. Through the seam the hold-off is made to last
// until the test lets it end: then only what the device or the stop signal
// reports can end it, and whatever ends it is shown to do so at once.

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "tests/serial/serial_test.h"

namespace {

using namespace std::chrono_literals;

class HoldOffTest : public SerialTest {
 protected:
  // Until the test lets it end, a hold-off runs from now on.
  void HoldHoldOffs() { serial_.HoldTimedWaits = true; }
  void LetHoldOffsEnd() { serial_.HoldTimedWaits = false; }
  // Waits, running nothing, until the watcher has begun a hold-off since
  // `before` were counted.
  bool HoldOffBegun(int before) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (serial_.HeldWaits.load() == before) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // A delivery of one byte, then another byte: its delivery is handed over
  // and the watcher holds off, with that delivery still to run.
  void StartAHoldOff() {
    port_.Open();
    pty_.Write("a");
    ASSERT_TRUE(Receive(1));
    HoldHoldOffs();
    const int before = serial_.HeldWaits.load();
    pty_.Write("b");
    ASSERT_TRUE(HoldOffBegun(before));
  }
};

TEST_F(HoldOffTest, BytesThatArriveDuringItGoTogetherIntoOneDeliveryAfterIt) {
  StartAHoldOff();
  ASSERT_TRUE(Receive(2));  // the delivery handed over before it still runs
  pty_.Write("xyz");
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), 3));
  EXPECT_FALSE(WindowThread::RunUntil([&] { return received_.size() > 2; }, 100ms))
      << "the watcher listened while holding off";

  LetHoldOffsEnd();
  ASSERT_TRUE(Receive(5));
  EXPECT_EQ(received_, "abxyz");
  EXPECT_EQ(counts_.back(), 3);  // one delivery for the three
}

// A device that sends many bytes at once is handed over without a hold-off;
// one that sends a few is held off after.
TEST_F(HoldOffTest, OnlyADeliveryOfAFewBytesIsFollowedByOne) {
  port_.Open();
  HoldHoldOffs();
  const std::string burst(100, 'b');
  pty_.Write(burst);
  ASSERT_TRUE(Receive(100));
  const int afterBurst = serial_.HeldWaits.load();
  pty_.Write("z");
  ASSERT_TRUE(Receive(101));
  EXPECT_EQ(serial_.HeldWaits.load(), afterBurst) << "held off after a burst";
  pty_.Write("y");
  EXPECT_TRUE(HoldOffBegun(afterBurst)) << "no hold-off after a delivery of one byte";
  LetHoldOffsEnd();
  ASSERT_TRUE(Receive(102));
  EXPECT_EQ(received_, burst + "zy");
}

// A hold-off that ends while the delivery before it is still pending: the
// bytes that came meanwhile go into that delivery, and none follows it to
// find nothing, which would wake the window's thread for nothing.
TEST_F(HoldOffTest, NoDeliveryFollowsToFindBytesThatTheOneBeforeTook) {
  StartAHoldOff();  // the delivery for "b" is handed over and has not run
  pty_.Write("xyz");
  ASSERT_TRUE(TerminalHolds(pty_.Slave(), 4));
  const int waits = serial_.Calls(SysCall::EpollWait);
  LetHoldOffsEnd();
  // Once the watcher waits again it has seen the hold-off end; only then
  // does the pending delivery run.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (serial_.Calls(SysCall::EpollWait) == waits) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  ASSERT_TRUE(Receive(5));
  EXPECT_EQ(received_, "abxyz");
  int handOvers = 0;
  const auto end = std::chrono::steady_clock::now() + 200ms;
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    handOvers += CheckSynchronize();
    WindowThread::WaitForWake(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
  }
  EXPECT_EQ(handOvers, 0) << "a delivery was handed over with nothing left to take";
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

// The device stays in the watcher's wait while it holds off: a hang-up ends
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
  LetHoldOffsEnd();
  EXPECT_NO_THROW(port_.Close());
}

INSTANTIATE_TEST_SUITE_P(HangUps, HoldOffHangUpTest, ::testing::ValuesIn(HangUps),
                         [](const auto& info) { return std::string(info.param.name); });

// Closing ends the hold-off at once, and the delivery handed over before it
// still runs with its byte.
TEST_F(HoldOffTest, ClosingEndsItAtOnce) {
  StartAHoldOff();
  const auto start = std::chrono::steady_clock::now();
  port_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(received_, "ab");
  EXPECT_FALSE(port_.Connected());
  EXPECT_TRUE(WatcherEnded());
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore_);
}

}  // namespace
