#pragma once
// Reception from an open port: the count and the reads of the receive loop,
// the watcher thread (TComThread) and the deliveries it hands over to the
// window's thread, which raise the port's OnRxChar, and their runs again
// after a hold-off. The whole protocol, and the one comment that states its
// rules, are in reception.cpp.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "platform/base/thread.h"
#include "platform/serial/com_settings.h"
#include "platform/serial/hold_off.h"
#include "platform/serial/lock_file.h"

class SerialSystem;
class TCustomComPort;
class TComThread;

class Reception {
 public:
  // Takes the open device over: from now on it is closed, with its locks and
  // exclusive mode, when reception ends or the device has gone.
  Reception(TCustomComPort& port, SerialSystem& system, int device);
  // Lets the device go, once watching has stopped.
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // The device's descriptor; -1 once it has been let go, so that a later
  // count or read fails (EBADF) without reaching a descriptor that took its
  // number.
  int Device() const { return device_; }
  // The port's lock file, from now on removed with the device.
  void KeepLockFile(LockFile lock) { lockFile_ = std::move(lock); }
  // Starts watching for the events; raises std::system_error with the
  // system's code when the watcher cannot be set up or its thread is refused.
  void Watch(TComEvents events);
  // On the window's thread: ends the watcher, running a delivery already
  // handed over meanwhile. No delivery runs after it.
  void Stop();

  // On the window's thread, for the receive loop: bytes that can be read at
  // once, and reads of them that never wait.
  int Count();
  int Read(void* buffer, int count);

 private:
  friend class TComThread;

  // The watcher's side.
  void RunWatcher(TComThread& watcher);
  bool WaitAndHandOver(TComThread& watcher);
  void LetGo(TComThread& watcher, bool deviceGone) noexcept;
  void WakeWatcher();
  // The window's side.
  void Deliver() noexcept;
  void EndDelivery(std::exception_ptr failure) noexcept;
  bool ListenOnce();
  void EndHoldOff() noexcept;
  bool MayReadDevice();
  void Take(const char* failedStep);
  void ReleaseDevice() noexcept;
  std::size_t Held() const { return receivedLast_ - receivedFirst_; }

  TCustomComPort& port_;
  SerialSystem& system_;
  int device_;
  LockFile lockFile_;    // goes with the device
  int stopSignal_ = -1;  // an eventfd: the watcher's stop signal, and its other wake-ups
  int waiter_ = -1;      // the watcher's epoll descriptor
  int listener_ = -1;    // the device again, in the wait for its arrivals alone
  TComEvents watched_ = 0;

  // The window's thread only: what one read system call took from the device
  // and Read has not handed out yet, as large as the terminal's own receive
  // buffer.
  std::array<std::uint8_t, 4096> received_{};
  std::size_t receivedFirst_ = 0;
  std::size_t receivedLast_ = 0;
  // The window's thread only: the delivery that runs, if one does.
  bool delivering_ = false;
  std::int64_t deliveryStartNs_ = 0;
  bool stoppedReading_ = false;  // past its slice, it reads the device no more
  std::size_t taken_ = 0;        // bytes its handler read

  // Between the watcher and the deliveries (reception.cpp, rule 2).
  enum DeliveryState : int { Idle, Pending };
  std::atomic<int> delivery_{Idle};
  // Written by a delivery before it becomes Idle, read by the watcher after.
  std::exception_ptr failure_;

  // The window's thread only: the hold-off (rule 3).
  HoldOffPace pace_;
  std::int64_t deliveredNs_ = 0;  // when the last delivery ended
  TWindowTimer holdOff_{[this] { Deliver(); }};

  TThread::Call deliver_;
  TThread::Call endHoldOff_;
  TThread::Call release_;
  std::unique_ptr<TComThread> thread_;
};
