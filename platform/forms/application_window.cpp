#include "platform/forms/application_window.h"

#include <QCoreApplication>
#include <QEvent>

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
