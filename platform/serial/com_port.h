#pragma once
// The serial port component: opens a port with its settings, watches it on a
// thread of its own and raises OnRxChar on the window's thread whenever bytes
// wait. Counting and reading never wait.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/classes.h"
#include "platform/serial/com_exceptions.h"
#include "platform/serial/com_settings.h"

class SerialSystem;
class TComThread;

using TRxCharEvent = std::function<void(TObject* Sender, int Count)>;

// The line settings (BaudRate, DataBits, StopBits, Parity, FlowControl,
// Timeouts, DiscardNull) come from TComSettings. A setting the component
// cannot carry out on this system is refused by Open with the failure of the
// step it belongs to.
class TCustomComPort : public TComponent, public TComSettings {
 public:
  TCustomComPort();
  ~TCustomComPort() override;

  // "COM1" is the system's first serial port, "COM2" the second (OpenComDevice).
  std::string Port = "COM1";
  TComBuffer Buffer;
  // Only received bytes have a handler (OnRxChar); watching the other events
  // raises nothing.
  TComEvents Events = AllComEvents;
  TSyncMethod SyncMethod = TSyncMethod::smThreadSync;

  TRxCharEvent OnRxChar;

  bool Connected() const { return connected_; }
  // Opens and sets up the port and starts watching it. Nothing if open.
  void Open();
  // Stops watching and closes the port. Nothing if closed.
  void Close();
  // Bytes that can be read at once (see the definition for what it counts).
  int InputCount();
  // Moves up to count waiting bytes into buffer; returns how many. Never waits.
  int Read(void* buffer, int count);

 private:
  friend class TComThread;
  // Opens the device that Port names, and locks others out of it.
  int OpenExclusive();
  void OpenWaiter();
  void StartWatcher();
  void SetupComm();
  void ApplyLineSettings();
  void SetModemLines(unsigned long request, int lines);
  void ApplyTimeouts();
  void CheckModemStatus();
  void ReleaseHandles();
  // Closes the device's descriptor; the port stays Connected until Close.
  void ReleaseDevice() noexcept;
  // On the window's thread, for the events the watcher recorded. True when
  // bytes were left behind that must raise another delivery.
  bool CallEvents(TComEvents events);
  bool MayAskDriver();
  std::size_t Held() const { return receivedLast_ - receivedFirst_; }

  // A delivery stops asking the driver for more after this long.
  static constexpr std::int64_t DeliverySliceNs = 5'000'000;

  SerialSystem& system_;
  // What one read system call took from the device and Read has not handed
  // out yet; as large as the terminal's own receive buffer. Window's thread only.
  std::array<std::uint8_t, 4096> received_{};
  std::size_t receivedFirst_ = 0;
  std::size_t receivedLast_ = 0;
  int driverHeld_ = 0;  // what the driver held when last asked, less what was read since
  // The delivery that runs, if one does. Window's thread only.
  bool delivering_ = false;
  std::int64_t deliveryStartNs_ = 0;
  bool unasked_ = false;   // it stopped asking the driver
  std::size_t taken_ = 0;  // bytes its handler read
  // The device; -1 once it has been let go, so that a later count or read
  // fails (EBADF) without reaching a descriptor that took its number.
  int handle_ = -1;
  int stopSignal_ = -1;
  int waiter_ = -1;  // the watcher's epoll descriptor
  bool connected_ = false;
  std::unique_ptr<TComThread> thread_;
};

class TComPort : public TCustomComPort {};
