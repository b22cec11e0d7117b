#pragma once

#include <QObject>
#include <atomic>

// The hidden application window: it takes the wake-up message that a worker
// posts when it has handed a call over, and runs the queued calls.
class ApplicationWindow : public QObject {
  Q_OBJECT
 public:
  // Safe from any thread; at most one wake-up is in the queue at a time.
  void PostWakeUp();

 protected:
  bool event(QEvent* event) override;

 private:
  std::atomic<bool> wakeUpQueued_{false};
};
