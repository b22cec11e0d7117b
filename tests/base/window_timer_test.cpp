// The window's thread's own timers: each runs once at its time and not
// before, from RunDueTimers, as often as it is started; stopped, it does not
// run; one started again from its own run waits for its new time; one that
// another's run stops or destroys is passed over; and the application hears
// of the earliest time due whenever it changes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/thread.h"

namespace {

using namespace std::chrono_literals;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Runs the due timers until done() or 10 s have passed.
template <typename Done>
bool RunTimersUntil(Done done) {
  const std::int64_t deadline = NowNs() + 10'000'000'000;
  while (!done()) {
    if (NowNs() > deadline) return false;
    RunDueTimers();
  }
  return true;
}

std::int64_t heardDue = -1;
void Heard() { heardDue = NextTimerDueNs(); }

class WindowTimerTest : public ::testing::Test {
 protected:
  WindowTimerTest() { SetTimersChanged(&Heard); }
  ~WindowTimerTest() override { SetTimersChanged(nullptr); }
};

TEST_F(WindowTimerTest, RunsOnceAtItsTimeAndTheApplicationHearsWhen) {
  std::string ran;
  TWindowTimer later([&] { ran += "later "; });
  TWindowTimer sooner([&] { ran += "sooner "; });
  const std::int64_t started = NowNs();
  later.Start(40'000'000);
  sooner.Start(20'000'000);
  EXPECT_EQ(heardDue, NextTimerDueNs());
  EXPECT_GE(heardDue, started + 20'000'000);
  EXPECT_LT(heardDue, started + 40'000'000);  // the earliest
  RunDueTimers();
  // Unless this thread lost the processor for the whole 20 ms meanwhile.
  if (NowNs() < started + 20'000'000) {
    EXPECT_EQ(ran, "") << "ran before its time";
  }
  ASSERT_TRUE(RunTimersUntil([&] { return !sooner.Active(); }));
  EXPECT_GE(NowNs(), started + 20'000'000);
  EXPECT_EQ(ran, "sooner ");
  EXPECT_EQ(heardDue, NextTimerDueNs());  // now the later one's
  ASSERT_TRUE(RunTimersUntil([&] { return !later.Active(); }));
  EXPECT_GE(NowNs(), started + 40'000'000);
  EXPECT_EQ(ran, "sooner later ");
  EXPECT_EQ(heardDue, 0) << "none runs, and the application was not told";
  RunDueTimers();
  EXPECT_EQ(ran, "sooner later ") << "ran twice";

  sooner.Start(0);
  sooner.Stop();
  EXPECT_EQ(heardDue, 0);
  RunDueTimers();
  EXPECT_EQ(ran, "sooner later ") << "ran once stopped";
}

TEST_F(WindowTimerTest, WhatARunStartsStopsOrDestroysWaitsOrIsPassedOver) {
  int again = 0;
  int stopped = 0;
  int destroyed = 0;
  TWindowTimer* self = nullptr;
  auto gone = std::make_unique<TWindowTimer>([&] { ++destroyed; });
  TWindowTimer victim([&] { ++stopped; });
  TWindowTimer first([&] {
    if (++again == 1) self->Start(0);  // its new time comes after this pass
    victim.Stop();
    gone.reset();
  });
  self = &first;
  first.Start(0);
  victim.Start(0);
  gone->Start(0);
  // All three are due at the pass below; the first runs first, as it was
  // started first.
  while (NextTimerDueNs() > NowNs()) {
  }
  RunDueTimers();
  EXPECT_EQ(again, 1);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(first.Active());
  ASSERT_TRUE(RunTimersUntil([&] { return !first.Active(); }));
  EXPECT_EQ(again, 2);
}

}  // namespace
