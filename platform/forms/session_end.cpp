#include "platform/forms/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

namespace {

// The signal handler can reach only a plain variable.
volatile sig_atomic_t signalWriteEnd = -1;

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnSessionEndSignal(int) {
  // The interrupted code may be about to read errno.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(signalWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

SessionEndSignals::SessionEndSignals(std::function<void()> onSessionEnd) : onSessionEnd_(std::move(onSessionEnd)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  readEnd_ = fds[0];
  signalWriteEnd = fds[1];
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (read(readEnd_, bytes, sizeof bytes) > 0) {
    }
    onSessionEnd_();
  });
  struct sigaction action{};
  action.sa_handler = OnSessionEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : Signals) sigaction(signal, &action, nullptr);
  QCoreApplication::instance()->installEventFilter(this);
}

bool SessionEndSignals::eventFilter(QObject* watched, QEvent* event) {
  if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) return false;
  onSessionEnd_();
  return true;
}

SessionEndSignals::~SessionEndSignals() {
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : Signals) sigaction(signal, &action, nullptr);
  notifier_.reset();
  close(signalWriteEnd);
  signalWriteEnd = -1;
  close(readEnd_);
}
