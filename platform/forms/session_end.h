#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the session: like a log-off, they end the
// main loop without closing the window. The handler only writes to a pipe; the
// main loop reads it and acts.
class SessionEndSignals : public QObject {
  Q_OBJECT
 public:
  explicit SessionEndSignals(std::function<void()> onSessionEnd);
  ~SessionEndSignals() override;

 private:
  int readEnd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onSessionEnd_;
};
