// Serial reception: how the bytes a device sends reach the port's OnRxChar on
// the window's thread. What decides when a delivery is handed over, when
// either thread is woken and how reception ends is all in this file. Its
// rules, carried out below in this order:
//
// 1. Watching. The watcher (TComThread) waits, with no time limit, until bytes
//    arrive, the device goes or its stop signal is set (an eventfd, which
//    also carries its other wake-ups). For bytes that have arrived it hands a
//    delivery over to the window's thread, which runs it between its other
//    handlers: in the main loop, in every modal loop, and while closing waits
//    for the watcher. A delivery takes the count and raises OnRxChar. The
//    device is in the wait twice: once for a hang-up alone, which is
//    reported whatever else the wait listens for, and once more (a second
//    descriptor of it, the listener) for arrivals. The listener listens once:
//    it reports the bytes that wait, or the first that arrive, and stops
//    listening by itself as it reports them.
// 2. One delivery at a time, in order. The listener listens only while no
//    delivery is pending: at the start, and when a delivery ends, which makes
//    it listen again once it has stored that it ended. So the watcher wakes
//    for bytes only when it may hand a delivery over, hands over one for
//    every report, and never one for bytes that a delivery took: listening
//    again reports only what waits then. Bytes that arrive during a delivery
//    are reported as it ends. A delivery that fails wakes the watcher itself.
// 3. Hold-off. When a delivery took some bytes, but few (a device that sends
//    a byte or a few at a time), it does not end at once: the window's thread
//    runs it again after a while, from a timer of its own (TWindowTimer), and
//    the listener stays off meanwhile, so the watcher sleeps. HoldOffPace
//    (hold_off.h) sets how long: growing, while deliveries stay few bytes
//    apart, towards about 16 bytes a delivery and never beyond 11 ms, so that
//    no byte waits longer than a display frame; short again after a pause.
//    The device stays in the watcher's wait for its hang-up, which still
//    wakes the watcher at once, as does the stop signal. A steady trickle
//    then costs one wake-up of one thread a delivery: at 3,840 bytes a second
//    about 16 bytes a delivery, at 384 about 5, at a lag the display cannot
//    show. Bursts and floods take many bytes a delivery, which then ends at
//    once, and a run again that finds nothing ends the hold-off.
// 4. Flood slice. While a device floods the port the driver never runs dry,
//    and a receive loop that drains it would keep the window's thread for
//    good. Once its handler has taken a byte, a delivery reads the device for
//    more only during its first DeliverySliceNs; after that its count comes
//    to 0 once what it holds has been taken, and the window's thread runs
//    the next delivery itself, for the bytes left behind, at its next pass
//    (from the hold-off's timer, of no time), so the window answers in
//    between. Until its
//    handler has taken a byte a delivery always reads: the window's thread
//    may lose the processor for longer than the slice before its first look,
//    and bytes left unseen in a full terminal buffer would wait for an
//    arrival that never comes.
// 5. Failure. An error that leaves a delivery (a count or a read that failed)
//    is handed back to the watcher and ends it, silently; so does a device
//    that goes. Nothing is handed over after that but the device's release.
// 6. The end, on the stop signal, an error or the device gone. A delivery
//    already handed over still runs, with its bytes; then the watcher ends a
//    hold-off (a call it hands over, run after that delivery), and only then
//    discards the driver's queues. A device that has gone is let go
//    (closed, with its lock and its exclusive mode) on the window's thread,
//    which may be counting or reading on the descriptor until then: closed
//    on the watcher's, its number could be taken by another descriptor and
//    read there. When the process is ending nobody will close the port, so
//    the watcher lets go of the exclusive mode itself, which would outlive
//    the descriptor. Closing waits for the watcher to end, running what it
//    handed over meanwhile; no delivery runs after that.

#include "platform/serial/reception.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/base/retry.h"
#include "platform/serial/com_exceptions.h"
#include "platform/serial/com_port.h"
#include "platform/serial/serial_system.h"

namespace {

constexpr std::int64_t DeliverySliceNs = 5'000'000;  // rule 4

// What the watcher waits for on the device (rule 1). A hang-up is reported
// whatever the mask, and wakes a waiter that listens for nothing else: the
// terminal layer's own hang-up (tty_vhangup, which the drivers call as their
// device goes) does so on Debian's 6.1 kernel and on 6.18. Edge-triggered, so
// that it is reported once. Listening once, the listener is disarmed as it
// reports, hang-up included; the device's own entry still hears that. Made
// to listen again, it reports the bytes that wait then.
constexpr std::uint32_t ListenForHangUp = EPOLLET;
constexpr std::uint32_t ListenForBytesOnce = EPOLLIN | EPOLLET | EPOLLONESHOT;

std::system_error SystemError(int error) { return std::system_error(error, std::generic_category()); }

// Whether a delivery's error says that the device has gone.
bool SaysGone(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EComPort& error) {
    return DeviceGone(error.ErrorCode);
  } catch (...) {
    return false;
  }
}

}  // namespace

// The watcher's thread: it runs the watcher's side of the protocol.
class TComThread : public TThread {
 public:
  explicit TComThread(Reception& reception) : reception_(reception) {}
  ~TComThread() override {
    Terminate();
    WaitFor();
  }
  using TThread::AwaitHandOvers;
  using TThread::HandOver;

 protected:
  void Execute() override { reception_.RunWatcher(*this); }
  void WakeUp() override { reception_.WakeWatcher(); }

 private:
  Reception& reception_;
};

Reception::Reception(TCustomComPort& port, SerialSystem& system, int device)
    : port_(port),
      system_(system),
      device_(device),
      deliver_([this] { Deliver(); }),
      endHoldOff_([this] { EndHoldOff(); }),
      release_([this] { ReleaseDevice(); }) {}

Reception::~Reception() {
  Stop();
  ReleaseDevice();
  if (stopSignal_ >= 0) system_.Close(stopSignal_);
  if (waiter_ >= 0) system_.Close(waiter_);
}

void Reception::Watch(TComEvents events) {
  watched_ = events;
  stopSignal_ = system_.EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopSignal_ < 0) throw SystemError(errno);
  waiter_ = system_.EpollCreate(EPOLL_CLOEXEC);
  if (waiter_ < 0) throw SystemError(errno);
  // Linux reports modem-line changes only to a blocking TIOCMIWAIT and line
  // errors only as counters; no handler is bound to them, so the watcher
  // waits for received bytes and for the device to go.
  epoll_event device{};
  device.events = ListenForHangUp;
  device.data.fd = device_;
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.fd = stopSignal_;
  if (system_.EpollCtl(waiter_, EPOLL_CTL_ADD, device_, &device) != 0 ||
      system_.EpollCtl(waiter_, EPOLL_CTL_ADD, stopSignal_, &stop) != 0) {
    throw SystemError(errno);
  }
  if ((watched_ & evRxChar) != 0) {
    listener_ = system_.Duplicate(device_);
    if (listener_ < 0) throw SystemError(errno);
    epoll_event listener{};
    listener.events = ListenForBytesOnce;
    listener.data.fd = listener_;
    if (system_.EpollCtl(waiter_, EPOLL_CTL_ADD, listener_, &listener) != 0) throw SystemError(errno);
  }
  thread_ = std::make_unique<TComThread>(*this);
  system_.StartThread(*thread_);
}

// Rule 6, on the window's thread. Called before the reception goes: a
// delivery run meanwhile still counts and reads through the port.
void Reception::Stop() {
  if (!thread_) return;
  thread_->Terminate();
  thread_->WaitFor();
  thread_.reset();
}

// ---- The watcher's side ----------------------------------------------------

void Reception::RunWatcher(TComThread& watcher) {
  pthread_setname_np(pthread_self(), "serial watcher");  // for tests, profiles and benchmarks
  bool deviceGone = WaitAndHandOver(watcher);
  // Rule 6: a delivery already handed over still runs, and a hold-off after
  // it ends.
  watcher.HandOver(endHoldOff_);
  watcher.AwaitHandOvers();
  // Its error ends the watcher too (rule 5). A delivery still running here
  // is one that exit() interrupted: it never ends.
  const bool delivered = delivery_.load(std::memory_order_acquire) == Idle;
  const std::exception_ptr failure = delivered ? failure_ : nullptr;
  deviceGone = deviceGone || (failure && SaysGone(failure));
  LetGo(watcher, deviceGone);
  if (failure) std::rethrow_exception(failure);
}

// Rules 1 and 2. Returns when the watcher is to end: true when the device has
// gone.
bool Reception::WaitAndHandOver(TComThread& watcher) {
  while (!watcher.Terminated()) {
    epoll_event ready[3];
    const int count = system_.EpollWait(waiter_, ready, 3, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;  // the wait failed
    }
    bool arrived = false;
    for (int i = 0; i < count; ++i) {
      if (ready[i].data.fd == stopSignal_) {
        eventfd_t wakes;
        system_.EventFdRead(stopSignal_, &wakes);
        continue;
      }
      // Gone: an adapter pulled, a UART removed, the other end of a
      // pseudo-terminal closed.
      if ((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0) return true;
      if ((ready[i].events & EPOLLIN) != 0) arrived = true;
    }
    if (watcher.Terminated()) break;
    // The listener listens only while no delivery is pending, so bytes that
    // it reported find the last delivery ended.
    if (delivery_.load(std::memory_order_acquire) != Idle) continue;
    if (failure_) return false;
    if (arrived) {
      delivery_.store(Pending, std::memory_order_release);
      watcher.HandOver(deliver_);
    }
  }
  return false;
}

// Rule 6, on the way out, once no delivery is pending.
void Reception::LetGo(TComThread& watcher, bool deviceGone) noexcept {
  system_.TcFlush(device_, TCIOFLUSH);
  if (deviceGone || ProcessEnding()) system_.Ioctl(device_, TIOCNXCL, nullptr);
  // The watcher touches the descriptor no more once it has handed this over;
  // its thread ends only once the window's thread has run it.
  if (deviceGone) watcher.HandOver(release_);
}

void Reception::WakeWatcher() { system_.EventFdWrite(stopSignal_, 1); }

// ---- The window's side -----------------------------------------------------

// One delivery, on the window's thread (rules 2, 4 and 5).
void Reception::Deliver() noexcept {
  delivering_ = true;
  deliveryStartNs_ = system_.MonotonicNs();
  stoppedReading_ = false;
  taken_ = 0;
  std::exception_ptr failure;
  try {
    const int count = Count();
    if (count > 0 && port_.OnRxChar) port_.OnRxChar(&port_, count);
  } catch (...) {
    failure = std::current_exception();
  }
  delivering_ = false;
  if (failure || taken_ == 0) {
    EndDelivery(failure);  // also a run after a hold-off that found nothing
  } else if (stoppedReading_ || Held() > 0) {
    holdOff_.Start(0);  // rule 4: what it left behind, at the next pass
  } else {
    // Rule 3: the pace follows the deliveries that took bytes.
    const std::int64_t now = system_.MonotonicNs();
    const std::int64_t holdOffNs = pace_.After(taken_, now - std::exchange(deliveredNs_, now));
    if (holdOffNs > 0) {
      holdOff_.Start(holdOffNs);
    } else {
      EndDelivery(nullptr);
    }
  }
}

// Rule 2: the delivery has ended, and the listener listens again.
void Reception::EndDelivery(std::exception_ptr failure) noexcept {
  failure_ = failure;
  delivery_.store(Idle, std::memory_order_release);
  if (failure) {
    WakeWatcher();
  } else if (!ListenOnce()) {
    // It tries again after a while.
    delivery_.store(Pending, std::memory_order_relaxed);
    holdOff_.Start(HoldOffPace::ShortestNs);
  }
}

bool Reception::ListenOnce() {
  if (listener_ < 0) return true;  // nobody listens for bytes
  epoll_event listener{};
  listener.events = ListenForBytesOnce;
  listener.data.fd = listener_;
  return system_.EpollCtl(waiter_, EPOLL_CTL_MOD, listener_, &listener) == 0;
}

// Rule 6, handed over by the watcher as it ends: no delivery runs after the
// one it handed over last.
void Reception::EndHoldOff() noexcept {
  if (!holdOff_.Active()) return;
  holdOff_.Stop();
  delivery_.store(Idle, std::memory_order_release);
}

// What can be read at once: the bytes the last read of the device took and
// Read has not handed out yet. When none are left the count reads the device
// again: asking the driver how many it holds would cost a system call too,
// and this way the read that follows costs none.
int Reception::Count() {
  if (Held() == 0 && MayReadDevice()) Take("ClearCommError function failed");
  return static_cast<int>(Held());
}

// Rule 4.
bool Reception::MayReadDevice() {
  if (!delivering_ || taken_ == 0 || system_.MonotonicNs() - deliveryStartNs_ < DeliverySliceNs) return true;
  stoppedReading_ = true;
  return false;
}

int Reception::Read(void* buffer, int count) {
  if (count <= 0) return 0;
  if (Held() == 0) Take("ReadFile function failed");
  const std::size_t moved = std::min(static_cast<std::size_t>(count), Held());
  std::memcpy(buffer, received_.data() + receivedFirst_, moved);
  receivedFirst_ += moved;
  taken_ += moved;
  return static_cast<int>(moved);
}

// Takes what waits in one system call: the terminal layer wakes a kernel
// worker for every read call, which for reads of one byte would cost more
// than everything else per byte together.
void Reception::Take(const char* failedStep) {
  receivedFirst_ = receivedLast_ = 0;
  const ssize_t moved =
      RetryOnInterrupt([&] { return system_.Read(device_, received_.data(), received_.size()); });
  if (moved < 0) {
    const int error = errno;
    if (error != EAGAIN) throw EComPort(failedStep, error);
    return;  // nothing waits
  }
  receivedLast_ = static_cast<std::size_t>(moved);
}

// Rule 6: Linux frees a serial node's name only when its last descriptor
// closes, so a device that has gone and is still held here would come back
// under another name. Unread bytes go with the device.
void Reception::ReleaseDevice() noexcept {
  if (device_ < 0) return;
  system_.Ioctl(device_, TIOCNXCL, nullptr);
  if (listener_ >= 0) system_.Close(listener_);
  system_.Close(device_);  // with the listener, releases the flock too
  device_ = listener_ = -1;
  lockFile_ = LockFile();
  receivedFirst_ = receivedLast_ = 0;
}
