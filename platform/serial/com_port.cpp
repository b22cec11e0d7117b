#include "platform/serial/com_port.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/base/retry.h"
#include "platform/serial/com_thread.h"
#include "platform/serial/line_settings.h"
#include "platform/serial/port_names.h"
#include "platform/serial/serial_system.h"

namespace {

// A device without modem lines (a pseudo-terminal) answers so: nothing to do.
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

TCustomComPort::TCustomComPort() : system_(SerialSystem::Current()) {}

TCustomComPort::~TCustomComPort() {
  // Destroyed with its window: a delivery that runs while the port closes
  // must not reach handlers of a window that is going away.
  OnRxChar = nullptr;
  try {
    Close();
  } catch (const EComPort&) {
    // The program is ending: stop watching and let the device go regardless.
    thread_.reset();
    ReleaseHandles();
  }
}

int TCustomComPort::OpenExclusive() {
  // Opened read-write, never as our controlling terminal, never created.
  // Non-blocking, so that opening does not wait for a carrier.
  const int fd = OpenComDevice(system_, Port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Exclusive: flock is what other terminal programs take; TIOCEXCL keeps out
  // opens that do not lock (root gets past it, hence both).
  int error = 0;
  if (system_.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  } else if (system_.Ioctl(fd, TIOCEXCL, nullptr) != 0) {
    error = errno;
    if (NoModemLines(error)) error = 0;
  }
  if (error != 0) {
    system_.Close(fd);
    throw EComPort("Unable to open com port", error);
  }
  return fd;
}

void TCustomComPort::Open() {
  if (connected_) return;
  handle_ = OpenExclusive();
  connected_ = true;
  // A step that fails lets go of everything taken before it: a watcher that
  // did not start, the descriptors, the lock, and the exclusive mode, which
  // would outlive our descriptor.
  try {
    OpenWaiter();
    SetupComm();
    ApplyLineSettings();
    ApplyTimeouts();
    // Opening discards nothing: bytes already waiting are captured.
    if (Events != 0) StartWatcher();
  } catch (...) {
    thread_.reset();
    ReleaseHandles();
    throw;
  }
  CheckModemStatus();
}

void TCustomComPort::OpenWaiter() {
  stopSignal_ = system_.EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopSignal_ >= 0) waiter_ = system_.EpollCreate(EPOLL_CLOEXEC);
  if (stopSignal_ < 0 || waiter_ < 0) {
    const int error = errno;
    throw EComPort("Unable to open com port", error);
  }
}

// The watcher is part of an open port: a port that nobody watches would be
// held with nothing ever read. A thread refused (the user's limit on threads
// reached: EAGAIN) fails the open like a device that cannot be opened.
void TCustomComPort::StartWatcher() {
  thread_ = std::make_unique<TComThread>(*this, system_, handle_, stopSignal_, waiter_, Events);
  try {
    system_.StartThread(*thread_);
  } catch (const std::system_error& error) {
    throw EComPort("Unable to open com port", error.code().value());
  }
}

void TCustomComPort::SetupComm() {
  // Linux takes no queue sizes (see TComBuffer): sizes that the terminal's
  // own buffer covers are granted, larger ones cannot be. What can be checked
  // beyond that is that the device is a terminal at all.
  if (!BufferSizesFit(Buffer)) throw EComPort("SetupComm function failed", EINVAL);
  termios attributes{};
  if (system_.TcGetAttr(handle_, &attributes) != 0) {
    const int error = errno;
    throw EComPort("SetupComm function failed", error);
  }
}

void TCustomComPort::ApplyLineSettings() {
  termios wanted{};
  termios actual{};
  if (system_.TcGetAttr(handle_, &wanted) != 0) {
    const int error = errno;
    throw EComPort("SetCommState function failed", error);
  }
  if (!MakeLineSettings(*this, wanted)) throw EComPort("SetCommState function failed", EINVAL);
  if (system_.TcSetAttr(handle_, TCSANOW, &wanted) != 0 || system_.TcGetAttr(handle_, &actual) != 0) {
    const int error = errno;
    throw EComPort("SetCommState function failed", error);
  }
  if (!LineSettingsTook(wanted, actual)) throw EComPort("SetCommState function failed", EINVAL);
  // Linux raises DTR and RTS on open() itself; setting them right after the
  // line settings is the earliest user space can.
  int lower = 0;
  int raise = 0;
  if (FlowControl.ControlDTR == TDTRFlowControl::dtrEnable)
    raise |= TIOCM_DTR;
  else
    lower |= TIOCM_DTR;
  if (FlowControl.ControlRTS == TRTSFlowControl::rtsEnable) raise |= TIOCM_RTS;
  if (FlowControl.ControlRTS == TRTSFlowControl::rtsDisable) lower |= TIOCM_RTS;  // handshake: the driver's
  if (lower != 0) SetModemLines(TIOCMBIC, lower);
  if (raise != 0) SetModemLines(TIOCMBIS, raise);
}

void TCustomComPort::SetModemLines(unsigned long request, int lines) {
  if (system_.Ioctl(handle_, request, &lines) != 0) {
    const int error = errno;
    if (!NoModemLines(error)) throw EComPort("SetCommState function failed", error);
  }
}

void TCustomComPort::ApplyTimeouts() {
  termios attributes{};
  if (system_.TcGetAttr(handle_, &attributes) != 0) {
    const int error = errno;
    throw EComPort("SetCommTimeouts failed", error);
  }
  if (!MakeReadTimeouts(Timeouts, attributes)) throw EComPort("SetCommTimeouts failed", EINVAL);
  if (system_.TcSetAttr(handle_, TCSANOW, &attributes) != 0) {
    const int error = errno;
    throw EComPort("SetCommTimeouts failed", error);
  }
}

void TCustomComPort::CheckModemStatus() {
  int lines = 0;
  if (system_.Ioctl(handle_, TIOCMGET, &lines) != 0) {
    const int error = errno;
    if (!NoModemLines(error)) throw EComPort("GetCommModemStatus function failed", error);
  }
}

void TCustomComPort::Close() {
  if (!connected_) return;
  // Aborting is for what waits to be sent: received bytes stay for a delivery
  // already handed over, and the watcher discards the rest on its way out. A
  // device that has gone has nothing left to abort (it may have been let go
  // already); closing goes on so that the window can still be closed.
  if (handle_ >= 0 && system_.TcFlush(handle_, TCOFLUSH) != 0) {
    const int error = errno;
    if (!DeviceGone(error)) throw EComPort("PurgeComm function failed", error);
  }
  if (thread_) {
    thread_->Terminate();
    thread_->WaitFor();  // runs a delivery already handed over
    thread_.reset();
  }
  ReleaseHandles();
}

void TCustomComPort::ReleaseHandles() {
  ReleaseDevice();
  if (stopSignal_ >= 0) system_.Close(stopSignal_);
  if (waiter_ >= 0) system_.Close(waiter_);
  stopSignal_ = -1;
  waiter_ = -1;
  connected_ = false;
}

// Linux frees a serial node's name only when its last descriptor closes: a
// device that has gone and is still held here would come back under another
// name. The watcher has its own use of the descriptor, so this runs on the
// window's thread once the watcher has stopped using it (TComThread::LetGo),
// or when the port closes.
void TCustomComPort::ReleaseDevice() noexcept {
  if (handle_ < 0) return;
  system_.Ioctl(handle_, TIOCNXCL, nullptr);
  system_.Close(handle_);  // releases the flock too
  handle_ = -1;
  receivedFirst_ = receivedLast_ = 0;  // unread bytes go with the device
  driverHeld_ = 0;
}

// What can be read at once: the bytes this component holds from its last
// read of the device, plus what the driver held when last asked, less what has
// been taken from it since (bytes in the driver only grow until they are
// read). The driver is asked only when that comes to 0, so while bytes are
// held a count costs no system call.
int TCustomComPort::InputCount() {
  if (Held() == 0 && driverHeld_ == 0 && MayAskDriver()) {
    int count = 0;
    if (system_.Ioctl(handle_, FIONREAD, &count) != 0) {
      const int error = errno;
      throw EComPort("ClearCommError function failed", error);
    }
    driverHeld_ = count;
  }
  return static_cast<int>(Held()) + driverHeld_;
}

// While a device floods the port the driver never runs dry, and a handler
// that drains it would keep the window's thread for good. Past its slice a
// delivery stops asking the driver: its count comes to 0 once what is known
// has been taken, and the delivery raises another for the rest, so the
// window's thread handles its other events in between. Until its handler has
// taken a byte a delivery always asks: the window's thread may lose the
// processor for longer than the slice before its first look, and a delivery
// that then saw nothing would leave bytes behind with no arrival to raise
// another (a full terminal buffer takes no more from the device).
bool TCustomComPort::MayAskDriver() {
  if (!delivering_ || taken_ == 0 || system_.MonotonicNs() - deliveryStartNs_ < DeliverySliceNs) return true;
  unasked_ = true;
  return false;
}

// Reads take what waits in one system call and hand it out from there: the
// terminal layer wakes a kernel worker for every read call, which for reads
// of one byte costs more than everything else per byte together.
int TCustomComPort::Read(void* buffer, int count) {
  if (count <= 0) return 0;
  if (Held() == 0) {
    receivedFirst_ = receivedLast_ = 0;
    const ssize_t moved =
        RetryOnInterrupt([&] { return system_.Read(handle_, received_.data(), received_.size()); });
    if (moved < 0) {
      const int error = errno;
      if (error != EAGAIN) throw EComPort("ReadFile function failed", error);
      driverHeld_ = 0;  // nothing waiting after all (the watcher discarded it on its way out)
      return 0;
    }
    receivedLast_ = static_cast<std::size_t>(moved);
    // A read that did not fill the buffer took all there was.
    driverHeld_ = receivedLast_ < received_.size() ? 0 : std::max(driverHeld_ - static_cast<int>(moved), 0);
  }
  const std::size_t moved = std::min(static_cast<std::size_t>(count), Held());
  std::memcpy(buffer, received_.data() + receivedFirst_, moved);
  receivedFirst_ += moved;
  taken_ += moved;
  return static_cast<int>(moved);
}

bool TCustomComPort::CallEvents(TComEvents events) {
  if ((events & evRxChar) == 0) return false;
  struct Delivery {
    TCustomComPort& port;
    explicit Delivery(TCustomComPort& p) : port(p) {
      port.delivering_ = true;
      port.deliveryStartNs_ = port.system_.MonotonicNs();
      port.unasked_ = false;
      port.taken_ = 0;
    }
    ~Delivery() { port.delivering_ = false; }
  } delivery(*this);
  const int count = InputCount();
  if (count <= 0 || !OnRxChar) return false;
  OnRxChar(this, count);
  // Bytes the handler left behind raise another delivery, as bytes that
  // arrive do; a handler that took none waits for the next arrival instead,
  // so that it cannot make the watcher spin.
  return taken_ > 0 && (unasked_ || Held() > 0 || driverHeld_ > 0);
}
