#pragma once

#include "platform/base/thread.h"
#include "platform/serial/com_settings.h"

class TCustomComPort;
class SerialSystem;

// Watches an open port: waits, with no time limit, until bytes arrive, the
// device goes away or the stop signal is set. For arrived bytes it hands one
// delivery to the window's thread and blocks until it has run. An error in a
// delivery, or a device that is gone, ends it silently.
class TComThread : public TThread {
 public:
  TComThread(TCustomComPort& port, SerialSystem& system, int handle, int stopSignal);
  ~TComThread() override;

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  void Watch();
  void DiscardQueues() noexcept;

  TCustomComPort& port_;
  SerialSystem& system_;
  const int handle_;
  const int stopSignal_;
  TComEvents events_ = 0;  // written before a hand-over, read while the watcher is blocked
  const TThreadMethod deliver_;
};
