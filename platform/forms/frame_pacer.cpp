#include "platform/forms/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <algorithm>

namespace {

const QEvent::Type ShowNowEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

void FramePacer::Schedule() {
  const auto now = Clock::now();
  const auto nextFrame = frameStart_ + frame_;
  // Frames follow each other, however late a showing ran, so that changes
  // that come at the frame's pace (give or take a little) find their frame
  // open and are shown at once, without a timer of their own.
  if (now + Early >= nextFrame) {
    frameStart_ = std::max(now, nextFrame);
    // At the end of this pass: every change that the pass still makes is shown with it.
    QCoreApplication::postEvent(this, new QEvent(ShowNowEvent));
    return;
  }
  frameStart_ = nextFrame;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextFrame - now);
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
  show_();
}
