#include "platform/serial/com_thread.h"

#include <termios.h>

#include <cerrno>
#include <cstdint>

#include "platform/serial/com_port.h"
#include "platform/serial/serial_system.h"

TComThread::TComThread(TCustomComPort& port, SerialSystem& system, int handle, int stopSignal)
    : port_(port),
      system_(system),
      handle_(handle),
      stopSignal_(stopSignal),
      deliver_([this] { port_.CallEvents(events_); }) {}

TComThread::~TComThread() {
  Terminate();
  WaitFor();
}

void TComThread::TerminatedSet() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = system_.Write(stopSignal_, &one, sizeof one);
}

void TComThread::Execute() {
  try {
    Watch();
  } catch (...) {
    DiscardQueues();
    throw;
  }
  DiscardQueues();
}

void TComThread::Watch() {
  // Linux reports modem-line changes only to a blocking TIOCMIWAIT and line
  // errors only as counters; no handler is bound to them, so the watcher waits
  // for received bytes and for the device to go.
  pollfd fds[2] = {{handle_, POLLIN, 0}, {stopSignal_, POLLIN, 0}};
  while (!Terminated()) {
    if (system_.Poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // the wait failed
    }
    if (fds[1].revents != 0) return;
    // Gone: an adapter pulled, or the other end of a pseudo-terminal closed.
    // A hung-up terminal always says so here, so the loop cannot spin.
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      events_ = evRxChar;
      Synchronize(deliver_);
    }
  }
}

void TComThread::DiscardQueues() noexcept { system_.TcFlush(handle_, TCIOFLUSH); }
