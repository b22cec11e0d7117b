// Holding changes to the display's pace, as the label does for its repaints
// and for what it tells a screen reader: the first change of a frame is shown
// in the same pass of the event loop, later ones when the frame has elapsed,
// the last is always shown, and nothing runs while nothing changes.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/forms/frame_pacer.h"
#include "tests/forms/forms_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class FramePacerTest : public FormsTest {
 protected:
  // What the pacer showed: the value of the changing thing at each showing.
  int value_ = 0;
  std::vector<std::pair<int, Clock::time_point>> shown_;
  FramePacer pacer_{nullptr, FramePacer::DisplayFrame, [this] { shown_.emplace_back(value_, Clock::now()); }};

  void Change(int value) {
    value_ = value;
    pacer_.Changed();
  }
  bool ShownUpTo(int value) {
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (shown_.empty() || shown_.back().first != value) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
  }
  static void ProcessFor(std::chrono::milliseconds span) {
    QDeadlineTimer deadline(span);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  bool TimerRegistered() { return !QAbstractEventDispatcher::instance()->registeredTimers(&pacer_).isEmpty(); }
};

}  // namespace

TEST_F(FramePacerTest, ABurstIsShownOnceInTheSamePassWithItsLastValue) {
  for (int value = 1; value <= 1000; ++value) Change(value);
  EXPECT_TRUE(shown_.empty()) << "shown while still changing";
  const auto burstEnd = Clock::now();
  QCoreApplication::processEvents();  // one pass, no waiting
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].first, 1000);
  EXPECT_LT(shown_[0].second - burstEnd, std::chrono::milliseconds(10));
  ProcessFor(std::chrono::milliseconds(50));
  EXPECT_EQ(shown_.size(), 1u);
}

TEST_F(FramePacerTest, ChangesWithinAFrameWaitForItsEndAndTheLastIsShown) {
  Change(1);
  ASSERT_TRUE(ShownUpTo(1));
  Change(2);
  Change(3);
  QCoreApplication::processEvents();
  EXPECT_EQ(shown_.size(), 1u) << "shown twice within a frame";
  ASSERT_TRUE(ShownUpTo(3));
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_GE(shown_[1].second - shown_[0].second, std::chrono::milliseconds(15));
  ProcessFor(std::chrono::milliseconds(50));
  EXPECT_EQ(shown_.size(), 2u);
}

TEST_F(FramePacerTest, EveryIsolatedChangeIsShownOnce) {
  // As a device that sends a byte now and then, sometimes within the frame of
  // the one before: a screen reader hears each of them, none twice.
  std::vector<int> sent;
  for (int value = 1; value <= 6; ++value) {
    sent.push_back(value);
    Change(value);
    ASSERT_TRUE(ShownUpTo(value));
    if (value % 2 == 0) ProcessFor(std::chrono::milliseconds(20));  // the next opens a new frame
  }
  std::vector<int> values;
  for (const auto& [value, at] : shown_) values.push_back(value);
  EXPECT_EQ(values, sent);
}

TEST_F(FramePacerTest, NoTimerRunsWhileNothingChanges) {
  EXPECT_FALSE(TimerRegistered());
  Change(1);
  ASSERT_TRUE(ShownUpTo(1));
  EXPECT_FALSE(TimerRegistered()) << "left running after the first change of a frame was shown";
  Change(2);
  EXPECT_TRUE(TimerRegistered()) << "the frame's end is awaited";
  ASSERT_TRUE(ShownUpTo(2));
  EXPECT_FALSE(TimerRegistered()) << "left running after the last change was shown";
}

TEST_F(FramePacerTest, NothingIsShownAfterThePacerIsGone) {
  bool shownLate = false;
  {
    FramePacer pacer(nullptr, FramePacer::DisplayFrame, [&] { shownLate = true; });
    pacer.Changed();
  }
  ProcessFor(std::chrono::milliseconds(30));
  EXPECT_FALSE(shownLate);
}

TEST_F(FormsTest, AFramePacerWithALongerFrameHoldsShowingsApartByIt) {
  // As for what a listener hears: a frame of a quarter second.
  constexpr std::chrono::milliseconds Frame{250};
  std::vector<Clock::time_point> shown;
  int value = 0;
  int lastShown = 0;
  FramePacer pacer(nullptr, Frame, [&] {
    shown.push_back(Clock::now());
    lastShown = value;
  });
  const auto end = Clock::now() + std::chrono::milliseconds(600);
  while (Clock::now() < end) {
    ++value;
    pacer.Changed();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  QDeadlineTimer deadline(Frame + std::chrono::milliseconds(100));
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_GE(shown.size(), 3u);  // at once, and at the ends of the frames after
  EXPECT_LE(shown.size(), 4u);
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i] - shown[i - 1], Frame - FramePacer::Early);
  EXPECT_EQ(lastShown, value) << "the last change was not shown";
}
