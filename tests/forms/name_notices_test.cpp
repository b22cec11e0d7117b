// What a label tells a screen reader of its caption's changes: nothing while
// nobody listens or its window is not the active one; while someone does, the
// first change at once, the last always, and in between at most one notice a
// period, whatever the rate of changes.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/forms/name_change_listeners.h"
#include "platform/forms/name_notices.h"
#include "tests/forms/forms_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Notices keep to frames that follow each other at the period's pace, so one
// told late (a loaded machine, a sanitizer) shortens the wait for the next by
// as much. Far below a period: the display's pace would still fail.
constexpr milliseconds Shortest = NameNotices::Period - FramePacer::Early - milliseconds(100);

class NameNoticesTest : public FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    notices = std::make_unique<NameNotices>(owner_, listening_, [this] { notices_.push_back(Clock::now()); });
    notices->WindowActivated(true);
  }
  void TearDown() override {
    notices.reset();
    FormsTest::TearDown();
  }

  // Changes for the span, one every `every`, with the event loop running between.
  void ChangeFor(milliseconds span, milliseconds every) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      notices->Changed();
      ProcessFor(every);
    }
  }
  static void ProcessFor(milliseconds span) {
    QDeadlineTimer deadline(span);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  bool TimerRegistered() {
    for (QObject* child : owner_.children()) {
      if (!QAbstractEventDispatcher::instance()->registeredTimers(child).isEmpty()) return true;
    }
    return false;
  }

  bool listening_ = true;
  std::vector<Clock::time_point> notices_;
  QObject owner_;
  std::unique_ptr<NameNotices> notices;
};

}  // namespace

TEST_F(NameNoticesTest, NobodyListeningHearsNothingAndNothingWaits) {
  listening_ = false;
  ChangeFor(milliseconds(300), milliseconds(1));
  EXPECT_FALSE(TimerRegistered());
  ProcessFor(NameNotices::Period + milliseconds(50));
  EXPECT_TRUE(notices_.empty());
}

TEST_F(NameNoticesTest, TheFirstChangeIsToldAtOnceAndTheLastAlways) {
  const auto changed = Clock::now();
  notices->Changed();
  QCoreApplication::processEvents();  // one pass, no waiting
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_LT(notices_[0] - changed, milliseconds(20));

  // A change soon after waits for the period's end, and is told then.
  notices->Changed();
  ProcessFor(NameNotices::Period / 2);
  EXPECT_EQ(notices_.size(), 1u);
  ProcessFor(NameNotices::Period);
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_GE(notices_[1] - notices_[0], Shortest);
  ProcessFor(NameNotices::Period + milliseconds(50));
  EXPECT_EQ(notices_.size(), 2u) << "told again with nothing changed";
  EXPECT_FALSE(TimerRegistered());
}

TEST_F(NameNoticesTest, ChangesAtTheLineRateAreToldAFewTimesASecond) {
  // A byte every millisecond or so for 1.1 s: 5 or 6 notices; the display's
  // pace would give some 70.
  const auto start = Clock::now();
  ChangeFor(milliseconds(1100), milliseconds(1));
  const auto end = Clock::now();
  ProcessFor(NameNotices::Period + milliseconds(50));
  ASSERT_FALSE(notices_.empty());
  const double seconds = std::chrono::duration<double>(end - start).count();
  EXPECT_LE(double(notices_.size()), 5 * seconds + 1) << "more than a few a second";
  EXPECT_GE(notices_.size(), 4u);
  for (std::size_t i = 1; i < notices_.size(); ++i) {
    EXPECT_GE(notices_[i] - notices_[i - 1], Shortest) << i;
  }
  EXPECT_GE(notices_.back(), end) << "the last change was not told";
}

TEST_F(NameNoticesTest, AListenerThatGoesWhileANoticeWaitsIsToldNothingMore) {
  notices->Changed();
  QCoreApplication::processEvents();
  ASSERT_EQ(notices_.size(), 1u);
  notices->Changed();  // waits for the period's end
  listening_ = false;
  ProcessFor(NameNotices::Period + milliseconds(50));
  EXPECT_EQ(notices_.size(), 1u);
}

TEST_F(NameNoticesTest, ChangesWhileTheWindowIsNotActiveAreToldWhenItIsActiveAgain) {
  notices->WindowActivated(false);  // a dialog took the focus, say
  ChangeFor(milliseconds(300), milliseconds(1));
  ProcessFor(NameNotices::Period + milliseconds(50));
  EXPECT_TRUE(notices_.empty()) << "told while the window was not active";
  EXPECT_FALSE(TimerRegistered());

  notices->WindowActivated(true);
  QCoreApplication::processEvents();  // one pass, no waiting
  EXPECT_EQ(notices_.size(), 1u) << "the last change was not told once the window was active";
  ProcessFor(NameNotices::Period + milliseconds(50));
  EXPECT_EQ(notices_.size(), 1u);

  notices->WindowActivated(false);
  notices->WindowActivated(true);
  ProcessFor(NameNotices::Period + milliseconds(50));
  EXPECT_EQ(notices_.size(), 1u) << "told again with nothing changed";
}

TEST_F(NameNoticesTest, ANoticeThatWaitsWhenTheWindowGoesIsToldWhenItComesBack) {
  notices->Changed();
  QCoreApplication::processEvents();
  ASSERT_EQ(notices_.size(), 1u);
  notices->Changed();  // waits for the period's end
  notices->WindowActivated(false);
  ProcessFor(NameNotices::Period + milliseconds(50));
  EXPECT_EQ(notices_.size(), 1u);
  notices->WindowActivated(true);
  ProcessFor(NameNotices::Period + milliseconds(50));
  EXPECT_EQ(notices_.size(), 2u);
}

TEST(NameChangeListenersTest, KnowsWhichRegisteredEventsHearANameChange) {
  struct Case {
    std::string_view event;
    bool hears;
  };
  // As the registry writes them, as listeners ask for them, and broader ones.
  for (const Case& c :
       {Case{"Object:PropertyChange:AccessibleName", true}, Case{"object:property-change:accessible-name", true},
        Case{"Object:PropertyChange:", true}, Case{"object:property-change", true}, Case{"Object:", true},
        Case{"object", true}, Case{"", true}, Case{"Object:PropertyChange:AccessibleDescription", false},
        Case{"object:property-change:accessible-value", false}, Case{"Object:StateChanged:Focused", false},
        Case{"Object:ChildrenChanged:Add", false}, Case{"Focus::", false}, Case{"Window:Activate", false},
        Case{"Mouse:Button:", false}, Case{"object:property-change:accessible-name:more", false}}) {
    EXPECT_EQ(NameChangeListeners::HearsNameChanges(c.event), c.hears) << c.event;
  }
}
