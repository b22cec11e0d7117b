#include "platform/serial/com_thread.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <utility>

#include "platform/serial/com_exceptions.h"
#include "platform/serial/com_port.h"
#include "platform/serial/serial_system.h"

TComThread::TComThread(TCustomComPort& port, SerialSystem& system, int handle, int stopSignal, int waiter,
                       TComEvents events)
    : port_(port),
      system_(system),
      handle_(handle),
      stopSignal_(stopSignal),
      waiter_(waiter),
      watched_(events),
      deliver_([this] {
        again_ = port_.CallEvents(events_);
        if (again_) WakeWhenRun();
      }),
      releaseDevice_([this] { port_.ReleaseDevice(); }) {}

TComThread::~TComThread() {
  Terminate();
  WaitFor();
}

void TComThread::WakeUp() { system_.EventFdWrite(stopSignal_, 1); }

void TComThread::Execute() {
  pthread_setname_np(pthread_self(), "serial watcher");  // for tests, profiles and benchmarks
  bool deviceGone = false;
  std::exception_ptr error;
  try {
    deviceGone = Watch();
    AwaitHandOver();  // an error of the last delivery ends the watcher too
  } catch (const EComPort& failure) {
    // A count or read that found the device gone.
    deviceGone = deviceGone || DeviceGone(failure.ErrorCode);
    error = std::current_exception();
  } catch (...) {
    error = std::current_exception();
  }
  LetGo(deviceGone);
  if (error) std::rethrow_exception(error);
}

bool TComThread::Watch() {
  // Linux reports modem-line changes only to a blocking TIOCMIWAIT and line
  // errors only as counters; no handler is bound to them, so the watcher waits
  // for received bytes and for the device to go. Edge-triggered: the device
  // reports each arrival of bytes once, so bytes that wait while a delivery
  // is pending cannot make the watcher spin, and a hang-up is reported always.
  epoll_event device{};
  device.events = ((watched_ & evRxChar) != 0 ? std::uint32_t{EPOLLIN} : 0) | EPOLLET;
  device.data.fd = handle_;
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.fd = stopSignal_;
  if (system_.EpollCtl(waiter_, EPOLL_CTL_ADD, handle_, &device) != 0 ||
      system_.EpollCtl(waiter_, EPOLL_CTL_ADD, stopSignal_, &stop) != 0) {
    return false;  // it cannot wait
  }
  bool due = false;  // bytes arrived that no delivery handed over yet will see
  while (!Terminated()) {
    epoll_event ready[2];
    const int count = system_.EpollWait(waiter_, ready, 2, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;  // the wait failed
    }
    for (int i = 0; i < count; ++i) {
      if (ready[i].data.fd == handle_) {
        // Gone: an adapter pulled, or the other end of a pseudo-terminal closed.
        if ((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0) return true;
        if ((ready[i].events & EPOLLIN) != 0) due = true;
      } else {
        eventfd_t wakes;
        system_.EventFdRead(stopSignal_, &wakes);
      }
    }
    if (Terminated()) return false;
    // Bytes that come while a delivery is pending may come after its last
    // count: hand them a delivery of their own once it has run.
    if (HandOverPending(due)) continue;
    if (std::exchange(again_, false)) due = true;
    if (!due) continue;
    due = false;
    events_ = evRxChar;
    HandOver(deliver_);
  }
  return false;
}

// On the way out. A delivery already handed over still runs with its bytes
// (closing runs it), so the driver's queues are discarded only after it. When
// the process is ending, nobody will close the port: let go of the exclusive
// mode here, which would outlive our descriptor; so too for a device that has
// gone, whose close the process may end before. That close runs on the
// window's thread, which may be counting or reading on the descriptor until
// then: closed here, its number could be taken by another descriptor and read
// there. The watcher touches the descriptor no more once it has handed the
// close over.
void TComThread::LetGo(bool deviceGone) noexcept {
  try {
    AwaitHandOver();
  } catch (...) {
    // The watcher is ending on an error already: that one is kept.
  }
  system_.TcFlush(handle_, TCIOFLUSH);
  if (deviceGone || ProcessEnding()) system_.Ioctl(handle_, TIOCNXCL, nullptr);
  if (deviceGone) {
    try {
      HandOver(releaseDevice_);  // TThread runs it before the watcher ends
    } catch (...) {
      // Nothing was pending: HandOver raises only the error of a call before.
    }
  }
}
