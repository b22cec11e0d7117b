#pragma once
// The serial port component: opens a port with its settings, watches it on a
// thread of its own and raises OnRxChar on the window's thread whenever bytes
// wait. Counting and reading never wait.

#include <functional>
#include <memory>
#include <string>

#include "platform/base/classes.h"
#include "platform/serial/com_exceptions.h"
#include "platform/serial/com_settings.h"

class Reception;
class SerialSystem;
struct ComDevice;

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
  // Bytes that can be read at once. Never waits.
  int InputCount();
  // Moves up to count waiting bytes into buffer; returns how many. Never waits.
  int Read(void* buffer, int count);

 private:
  // Opens the device that Port names, and locks others out of it.
  ComDevice OpenExclusive();
  void StartWatching();
  void SetupComm();
  void ApplyLineSettings();
  // The lock file that other terminal programs look for.
  void TakeLockFile(const std::string& node);
  void SetModemLines(unsigned long request, int lines);
  void ApplyTimeouts();
  void CheckModemStatus();
  void EndReception() noexcept;
  // The open device's descriptor, for setting it up; -1 once it is let go.
  int Handle() const;

  SerialSystem& system_;
  bool connected_ = false;
  // From a successful open of the device until the port closes: its count,
  // its reads and its watcher (reception.cpp).
  std::unique_ptr<Reception> reception_;
};

class TComPort : public TCustomComPort {};
