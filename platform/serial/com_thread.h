#pragma once

#include "platform/base/thread.h"
#include "platform/serial/com_settings.h"

class TCustomComPort;
class SerialSystem;

// Watches an open port: waits, with no time limit, until bytes arrive, the
// device goes away or the stop signal is set. For bytes that have arrived it
// hands one delivery to the window's thread; it hands over the next only
// once that one has run, and learns that it has when it next wakes, so the
// end of a delivery wakes it only when it asked to hear of it: bytes came
// meanwhile, the delivery left bytes behind, or it failed. An error in a
// delivery, or a device that is gone, ends it silently; a device that is gone
// it hands back to the window's thread to be closed, as its last call.
class TComThread : public TThread {
 public:
  TComThread(TCustomComPort& port, SerialSystem& system, int handle, int stopSignal, int waiter,
             TComEvents events);
  ~TComThread() override;

 protected:
  void Execute() override;
  void WakeUp() override;

 private:
  // True when it ended because the device has gone.
  bool Watch();
  void LetGo(bool deviceGone) noexcept;

  TCustomComPort& port_;
  SerialSystem& system_;
  const int handle_;
  const int stopSignal_;  // an eventfd: the stop signal, and WakeUp
  const int waiter_;      // an epoll descriptor to wait with
  const TComEvents watched_;
  // Written by the watcher before a hand-over, read by the delivery; the
  // watcher touches neither while a delivery is pending.
  TComEvents events_ = 0;
  bool again_ = false;  // the delivery left bytes that must raise another
  const TThreadMethod deliver_;
  const TThreadMethod releaseDevice_;
};
