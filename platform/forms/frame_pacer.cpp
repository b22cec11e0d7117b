#include "platform/forms/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

namespace {

const QEvent::Type ShowNowEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

void FramePacer::Schedule() {
  const auto sinceShown = Clock::now() - lastShown_;
  if (sinceShown >= Frame) {
    // At the end of this pass: every change that the pass still makes is shown with it.
    QCoreApplication::postEvent(this, new QEvent(ShowNowEvent));
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(Frame - sinceShown);
  timer_.start(int(wait.count()), Qt::PreciseTimer, this);
}

bool FramePacer::event(QEvent* event) {
  if (event->type() != ShowNowEvent) return QObject::event(event);
  Show();
  return true;
}

void FramePacer::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) return QObject::timerEvent(event);
  timer_.stop();
  Show();
}

void FramePacer::Show() {
  due_ = false;
  lastShown_ = Clock::now();
  show_();
}
