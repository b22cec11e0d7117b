/*
 * Blocks SIGXFSZ for the calling thread from constructor to destructor, so both have to run on the
 * same thread.
 */
#include "platform/fileio/file_size_signal.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace {

sigset_t FileSizeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  return set;
}

}  // namespace

HeldFileSizeSignal::HeldFileSizeSignal() {
  const sigset_t set = FileSizeSignal();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

HeldFileSizeSignal::~HeldFileSizeSignal() {
  const int savedErrno = errno;
  const sigset_t set = FileSizeSignal();
  // Where the signal was already blocked on entry, a pending one may be the caller's and stays
  // pending.
  if (sigismember(&previous_, SIGXFSZ) == 0) {
    // Take what the writes raised before the signal can be delivered.
    const timespec now = {};
    while (sigtimedwait(&set, nullptr, &now) == SIGXFSZ) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = savedErrno;
}
