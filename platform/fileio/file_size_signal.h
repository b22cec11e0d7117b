#pragma once
// A file-size limit (RLIMIT_FSIZE) ends the program with SIGXFSZ, capture and
// all, when a write goes past it. While a HeldFileSizeSignal lives, that
// signal is held back on this thread and dropped at the end, so the write
// fails with EFBIG instead and is reported like any other.

#include <signal.h>

class HeldFileSizeSignal {
 public:
  HeldFileSizeSignal();
  ~HeldFileSizeSignal();
  HeldFileSizeSignal(const HeldFileSizeSignal&) = delete;
  HeldFileSizeSignal& operator=(const HeldFileSizeSignal&) = delete;

 private:
  sigset_t previous_;
};
