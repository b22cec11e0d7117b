#include "platform/serial/com_port.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/retry.h"
#include "platform/serial/com_thread.h"
#include "platform/serial/line_settings.h"
#include "platform/serial/port_names.h"
#include "platform/serial/serial_system.h"

namespace {

// A device without modem lines (a pseudo-terminal) answers so: nothing to do.
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

// The device has gone: nothing is left to abort.
bool DeviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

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
  if (system_.Flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      (system_.Ioctl(fd, TIOCEXCL, nullptr) != 0 && !NoModemLines(errno))) {
    const int error = errno;
    system_.Close(fd);
    throw EComPort("Unable to open com port", error);
  }
  return fd;
}

void TCustomComPort::Open() {
  if (connected_) return;
  handle_ = OpenExclusive();
  stopSignal_ = system_.EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopSignal_ < 0) {
    const int error = errno;
    ReleaseHandles();  // also gives up the exclusive mode, which outlives our descriptor
    throw EComPort("Unable to open com port", error);
  }
  connected_ = true;
  try {
    SetupComm();
    ApplyLineSettings();
    ApplyTimeouts();
  } catch (const EComPort&) {
    ReleaseHandles();
    throw;
  }
  // Opening discards nothing: bytes already waiting are captured.
  if (Events != 0) {
    thread_ = std::make_unique<TComThread>(*this, system_, handle_, stopSignal_);
    thread_->Start();
  }
  CheckModemStatus();
}

void TCustomComPort::SetupComm() {
  // Linux takes no queue sizes (see TComBuffer); what can be checked here is
  // that the device is a terminal at all.
  termios attributes{};
  if (system_.TcGetAttr(handle_, &attributes) != 0) throw EComPort("SetupComm function failed", errno);
}

void TCustomComPort::ApplyLineSettings() {
  termios wanted{};
  termios actual{};
  if (system_.TcGetAttr(handle_, &wanted) != 0) throw EComPort("SetCommState function failed", errno);
  if (!MakeLineSettings(*this, wanted)) throw EComPort("SetCommState function failed", EINVAL);
  if (system_.TcSetAttr(handle_, TCSANOW, &wanted) != 0 || system_.TcGetAttr(handle_, &actual) != 0) {
    throw EComPort("SetCommState function failed", errno);
  }
  if (!LineSettingsTook(wanted, actual)) throw EComPort("SetCommState function failed", EINVAL);
  // Linux raises DTR and RTS on open() itself; setting them right after the
  // line settings is the earliest user space can.
  int lower = 0;
  int raise = 0;
  if (FlowControl.ControlDTR == TDTRFlowControl::dtrEnable) raise |= TIOCM_DTR;
  else lower |= TIOCM_DTR;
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
  if (system_.TcGetAttr(handle_, &attributes) != 0) throw EComPort("SetCommTimeouts failed", errno);
  if (!MakeReadTimeouts(Timeouts, attributes)) throw EComPort("SetCommTimeouts failed", EINVAL);
  if (system_.TcSetAttr(handle_, TCSANOW, &attributes) != 0) throw EComPort("SetCommTimeouts failed", errno);
}

void TCustomComPort::CheckModemStatus() {
  int lines = 0;
  if (system_.Ioctl(handle_, TIOCMGET, &lines) != 0 && !NoModemLines(errno)) {
    throw EComPort("GetCommModemStatus function failed", errno);
  }
}

void TCustomComPort::Close() {
  if (!connected_) return;
  // Aborting is for what waits to be sent: received bytes stay for a delivery
  // already handed over, and the watcher discards the rest on its way out. An
  // adapter that was pulled has nothing left to abort; closing goes on so that
  // the window can still be closed.
  if (system_.TcFlush(handle_, TCOFLUSH) != 0 && !DeviceGone(errno)) {
    throw EComPort("PurgeComm function failed", errno);
  }
  if (thread_) {
    thread_->Terminate();
    thread_->WaitFor();  // runs a delivery already handed over
    thread_.reset();
  }
  ReleaseHandles();
}

void TCustomComPort::ReleaseHandles() {
  if (handle_ >= 0) {
    system_.Ioctl(handle_, TIOCNXCL, nullptr);
    system_.Close(handle_);  // releases the flock too
  }
  if (stopSignal_ >= 0) system_.Close(stopSignal_);
  handle_ = -1;
  stopSignal_ = -1;
  receivedFirst_ = receivedLast_ = 0;  // unread bytes go with the port
  connected_ = false;
}

int TCustomComPort::InputCount() {
  int count = 0;
  if (system_.Ioctl(handle_, FIONREAD, &count) != 0) throw EComPort("ClearCommError function failed", errno);
  return count + static_cast<int>(receivedLast_ - receivedFirst_);
}

// Reads take what waits in one system call and hand it out from there: the
// terminal layer wakes a kernel worker for every read call, which for reads
// of one byte costs more than everything else per byte together.
int TCustomComPort::Read(void* buffer, int count) {
  if (count <= 0) return 0;
  if (receivedFirst_ == receivedLast_) {
    receivedFirst_ = receivedLast_ = 0;
    const ssize_t moved =
        RetryOnInterrupt([&] { return system_.Read(handle_, received_.data(), received_.size()); });
    if (moved < 0) {
      const int error = errno;
      if (error == EAGAIN) return 0;  // nothing waiting
      throw EComPort("ReadFile function failed", error);
    }
    receivedLast_ = static_cast<std::size_t>(moved);
  }
  const std::size_t moved = std::min(static_cast<std::size_t>(count), receivedLast_ - receivedFirst_);
  std::memcpy(buffer, received_.data() + receivedFirst_, moved);
  receivedFirst_ += moved;
  return static_cast<int>(moved);
}

void TCustomComPort::CallEvents(TComEvents events) {
  if ((events & evRxChar) == 0) return;
  const int count = InputCount();
  if (count > 0 && OnRxChar) OnRxChar(this, count);
}
