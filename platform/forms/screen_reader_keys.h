#pragma once
// Every key goes to a screen reader that listens to the keys first, and to
// the program only once the screen reader has answered that it left it
// alone: the protocol of the accessibility registry's key listeners.
//
// The toolkit's bridge asks the same question but waits 100 ms for the
// answer and then hands the key to the program anyway. A busy screen reader
// answers later than that, so the program runs keys ahead of it: a dialog
// typed into and confirmed may be gone, and the main window active again,
// before the screen reader has heard the keys, and those keys, heard late,
// make it take the focus on the main window for known without a word. Here
// the program waits as long as a screen reader that works takes; one that
// has not answered a key within KeyTimeoutMs is taken to be stuck, that key
// goes on, and the keys after it wait only StuckTimeoutMs (the toolkit's
// own wait) until an answer comes within that time again: a stuck screen
// reader or registry must not leave the keyboard seconds behind. Keys reach
// the program in the order typed. The toolkit's bridge sees none of them.

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>

class ScreenReaderKeys : public QObject {
 public:
  static constexpr int KeyTimeoutMs = 5000;
  static constexpr int StuckTimeoutMs = 100;

  // True when the event is a key from the window system that is held for
  // the screen reader's answer: the program must not deliver it now. While
  // the toolkit's bridge is off, or not on the connection we know, nothing
  // is held.
  bool Hold(QObject* receiver, QEvent* event);

 private:
  struct Held {
    QPointer<QObject> receiver;
    std::unique_ptr<QKeyEvent> key;  // a copy, delivered as the program's own
    bool answered = false;
    bool taken = false;  // by the screen reader, as its command
  };

  void Release();

  std::deque<std::unique_ptr<Held>> held_;
  int timeoutMs_ = KeyTimeoutMs;
};
