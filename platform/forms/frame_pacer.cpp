#include "platform/forms/frame_pacer.h"

#include <QTimerEvent>
#include <algorithm>

void FramePacer::Schedule() {
  const auto now = Clock::now();
  const auto nextFrame = frameStart_ + frame_;
  // Frames follow each other, however late a showing ran, so that changes
  // that come at the frame's pace (give or take a little) find their frame
  // open and are shown at once, without waiting for a frame's end. A change
  // shown early opens its frame where the last one would have ended less
  // Early, so that changes a little faster than frames (a receiver that holds
  // off for nearly a frame) keep finding theirs open, rather than drift
  // against the frames until each waits for a timer of its own.
  if (now + Early >= nextFrame) {
    frameStart_ = std::max(now, nextFrame - Early);
    // At the end of this pass: a timer of no time runs once the pass has
    // handled what it found, so every change the pass still makes is shown
    // with this one.
    timer_.start(0, Qt::PreciseTimer, this);
    return;
  }
  frameStart_ = nextFrame;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextFrame - now);
  timer_.start(int(wait.count()), Qt::PreciseTimer, this);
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
