#pragma once

#include <QBasicTimer>
#include <QObject>
#include <atomic>

// The hidden application window: it takes the wake-up message that a worker
// posts when it has handed a call over, and runs the queued calls; and it
// runs the window's thread's own timers (thread.h) at their time.
class ApplicationWindow : public QObject {
  Q_OBJECT
 public:
  // Safe from any thread; at most one wake-up is in the queue at a time.
  void PostWakeUp();
  // On the window's thread: its timer set for the earliest one due.
  void TimersChanged();

 protected:
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  QBasicTimer timer_;
  std::atomic<bool> wakeUpQueued_{false};
};
