#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the session, and so does the toolkit's quit
// request (the session manager's end of session sends one): like a log-off,
// they end the main loop without closing the window. The signal handler only
// writes to a pipe; the main loop reads it and acts.
class SessionEndSignals : public QObject {
  Q_OBJECT
 public:
  explicit SessionEndSignals(std::function<void()> onSessionEnd);
  ~SessionEndSignals() override;

 protected:
  // The toolkit would close every window on a quit request, running OnClose.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int readEnd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onSessionEnd_;
};
