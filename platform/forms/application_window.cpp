#include "platform/forms/application_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/base/thread.h"

namespace {

const QEvent::Type WakeUpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

void ApplicationWindow::PostWakeUp() {
  if (!wakeUpQueued_.exchange(true)) QCoreApplication::postEvent(this, new QEvent(WakeUpEvent));
}

bool ApplicationWindow::event(QEvent* event) {
  if (event->type() != WakeUpEvent) return QObject::event(event);
  wakeUpQueued_.store(false);  // before running: a call queued from now on posts anew
  CheckSynchronize();
  return true;
}

void ApplicationWindow::TimersChanged() {
  const std::int64_t due = NextTimerDueNs();
  if (due == 0) {
    timer_.stop();
    return;
  }
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // Whole milliseconds, rounded up: a timer that ran early would find
  // nothing due and have to wait again.
  timer_.start(int(std::max<std::int64_t>(due - now + 999'999, 0) / 1'000'000), Qt::PreciseTimer, this);
}

void ApplicationWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) return QObject::timerEvent(event);
  RunDueTimers();  // sets the timer again, or stops it
}
