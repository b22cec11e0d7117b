#pragma once
// What a screen reader is told of a label's caption changes: notices, sent only
// while someone listens for them and the label's window is the active one, and
// at a listener's pace, not the display's: the first change at once, the last
// always, and in between a few a second at most. A screen reader fetches the
// name and the state of the object for each notice, which costs both sides,
// and speaks the changes of the focused control of the active window only; a
// label is never that, and the name it fetches is the caption of the moment.
// Notices while a dialog is open delayed the screen reader's announcement of
// the dialog.

#include <QWidget>
#include <chrono>
#include <functional>

#include "platform/forms/frame_pacer.h"

class NameNotices {
 public:
  static constexpr std::chrono::milliseconds Period{250};

  // The notices of a label's view, as the accessibility registry says
  // whether anyone listens.
  explicit NameNotices(QWidget& view);
  // listening: whether anyone listens now, kept current by its owner and
  // read at each change and again before each notice goes; tell: sends one
  // notice.
  NameNotices(QObject& owner, const bool& listening, std::function<void()> tell);

  void Changed() {
    if (!listening_) return;
    if (windowActive_) {
      pacer_.Changed();
    } else {
      waiting_ = true;  // told once the window is active again
    }
  }
  // The label's window became the active one, or stopped being it.
  void WindowActivated(bool active);

 private:
  void Send();

  const bool& listening_;
  std::function<void()> tell_;
  FramePacer pacer_;
  bool windowActive_ = false;
  bool waiting_ = false;  // a change while the window was not active
};
