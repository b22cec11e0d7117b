#pragma once
// Holds a stream of changes to a pace of at most one showing a frame: the first
// change of a frame is shown at the end of the current pass of the event loop,
// later ones in the same frame once it has elapsed, and the last change is
// always shown. The frame is the display's for what the eyes see, and longer
// for what a listener hears. The pace comes from timestamps: no timer runs
// unless a change waits, so a label that nothing changes never wakes the
// program. Both waits are timers of the window's thread, the first one of no
// time at all: an event posted to itself would cost the thread two system
// calls (writing the event loop's wake-up descriptor and reading it back), a
// timer none beyond the loop's own poll.

#include <QBasicTimer>
#include <QObject>
#include <chrono>
#include <functional>

class FramePacer : public QObject {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds DisplayFrame{16};  // about the display's refresh
  // How early in a frame a change may still be shown at once, so that changes
  // at the frame's own pace, with a little jitter, need no timer; nor do those
  // of a serial port that holds off for most of a frame (hold_off.h).
  static constexpr std::chrono::milliseconds Early{5};

  FramePacer(QObject* owner, std::chrono::milliseconds frame, std::function<void()> show)
      : QObject(owner), frame_(frame), show_(std::move(show)) {}

  // Cheap while a showing is already due: no allocation, no clock read.
  void Changed() {
    if (due_) return;
    due_ = true;
    Schedule();
  }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void Schedule();
  void Show();

  const std::chrono::milliseconds frame_;
  std::function<void()> show_;
  QBasicTimer timer_;
  Clock::time_point frameStart_{};  // of the frame of the last showing
  bool due_ = false;
};
