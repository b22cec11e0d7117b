#include "platform/serial/com_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/serial/line_settings.h"
#include "platform/serial/lock_file.h"
#include "platform/serial/port_names.h"
#include "platform/serial/reception.h"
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
    EndReception();
  }
}

ComDevice TCustomComPort::OpenExclusive() {
  // Opened read-write, never as our controlling terminal, never created.
  // Non-blocking, so that opening does not wait for a carrier.
  ComDevice device = OpenComDevice(system_, Port, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Exclusive: flock is what other terminal programs take; TIOCEXCL keeps out
  // opens that do not lock (root gets past it, hence both).
  int error = 0;
  if (system_.Flock(device.fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  } else if (system_.Ioctl(device.fd, TIOCEXCL, nullptr) != 0) {
    error = errno;
    if (NoModemLines(error)) error = 0;
  }
  if (error != 0) {
    system_.Close(device.fd);
    throw EComPort("Unable to open com port", error);
  }
  return device;
}

void TCustomComPort::Open() {
  if (connected_) return;
  const ComDevice device = OpenExclusive();
  reception_ = std::make_unique<Reception>(*this, system_, device.fd);
  connected_ = true;
  // A step that fails lets go of everything taken before it: a watcher that
  // did not start, the descriptors, the locks, and the exclusive mode, which
  // would outlive our descriptor.
  try {
    SetupComm();
    ApplyLineSettings();
    // After the settings, which bytes that arrive before them are echoed
    // and line-edited by; the lock file was looked at before the open.
    TakeLockFile(device.node);
    ApplyTimeouts();
    // Opening discards nothing: bytes already waiting are captured.
    if (Events != 0) StartWatching();
  } catch (...) {
    EndReception();
    throw;
  }
  CheckModemStatus();
}

// The watcher is part of an open port: a port that nobody watches would be
// held with nothing ever read. A watcher that cannot be set up, or a thread
// refused (the user's limit on threads reached: EAGAIN), fails the open like
// a device that cannot be opened.
void TCustomComPort::StartWatching() {
  try {
    reception_->Watch(Events);
  } catch (const std::system_error& error) {
    throw EComPort("Unable to open com port", error.code().value());
  }
}

int TCustomComPort::Handle() const { return reception_ ? reception_->Device() : -1; }

void TCustomComPort::SetupComm() {
  // Linux takes no queue sizes (see TComBuffer): sizes that the terminal's
  // own buffer covers are granted, larger ones cannot be. What can be checked
  // beyond that is that the device is a terminal at all.
  if (!BufferSizesFit(Buffer)) throw EComPort("SetupComm function failed", EINVAL);
  termios attributes{};
  if (system_.TcGetAttr(Handle(), &attributes) != 0) {
    const int error = errno;
    throw EComPort("SetupComm function failed", error);
  }
}

void TCustomComPort::ApplyLineSettings() {
  termios wanted{};
  termios actual{};
  if (system_.TcGetAttr(Handle(), &wanted) != 0) {
    const int error = errno;
    throw EComPort("SetCommState function failed", error);
  }
  if (!MakeLineSettings(*this, wanted)) throw EComPort("SetCommState function failed", EINVAL);
  if (system_.TcSetAttr(Handle(), TCSANOW, &wanted) != 0 || system_.TcGetAttr(Handle(), &actual) != 0) {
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

void TCustomComPort::TakeLockFile(const std::string& node) {
  LockFile lock;
  if (LockFile::Take(system_, node, lock) != 0) throw EComPort("Unable to open com port", EAGAIN);
  reception_->KeepLockFile(std::move(lock));
}

void TCustomComPort::SetModemLines(unsigned long request, int lines) {
  if (system_.Ioctl(Handle(), request, &lines) != 0) {
    const int error = errno;
    if (!NoModemLines(error)) throw EComPort("SetCommState function failed", error);
  }
}

void TCustomComPort::ApplyTimeouts() {
  termios attributes{};
  if (system_.TcGetAttr(Handle(), &attributes) != 0) {
    const int error = errno;
    throw EComPort("SetCommTimeouts failed", error);
  }
  if (!MakeReadTimeouts(Timeouts, attributes)) throw EComPort("SetCommTimeouts failed", EINVAL);
  if (system_.TcSetAttr(Handle(), TCSANOW, &attributes) != 0) {
    const int error = errno;
    throw EComPort("SetCommTimeouts failed", error);
  }
}

void TCustomComPort::CheckModemStatus() {
  int lines = 0;
  if (system_.Ioctl(Handle(), TIOCMGET, &lines) != 0) {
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
  if (Handle() >= 0 && system_.TcFlush(Handle(), TCOFLUSH) != 0) {
    const int error = errno;
    if (!DeviceGone(error)) throw EComPort("PurgeComm function failed", error);
  }
  EndReception();
}

// The watcher stops first, running a delivery already handed over, while the
// reception it counts and reads through still stands; then the device goes.
void TCustomComPort::EndReception() noexcept {
  reception_->Stop();
  reception_.reset();
  connected_ = false;
}

int TCustomComPort::InputCount() {
  if (!reception_) throw EComPort("ClearCommError function failed", EBADF);
  return reception_->Count();
}

int TCustomComPort::Read(void* buffer, int count) {
  if (!reception_) throw EComPort("ReadFile function failed", EBADF);
  return reception_->Read(buffer, count);
}
