// A worker waits for the window's thread, which never runs its call; then
// the process ends with exit(3). Modes: "awaiting" (the worker waits in
// AwaitHandOvers for its call), "waiting" (a call handed over, the worker
// waiting on its own until WakeUp ends it). The exit handler registered
// first runs last: it turns the exit code into 4 unless the worker was
// released and finished.

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/thread.h"
#include "tests/support/window_thread.h"

namespace {

class Worker : public TThread {
 public:
  explicit Worker(const char* mode) : mode_(mode) {}

 protected:
  void Execute() override {
    HandOver(never_);
    if (std::strcmp(mode_, "awaiting") == 0) {
      AwaitHandOvers();
    } else {
      std::unique_lock lock(mutex_);
      woken_.wait(lock, [&] { return Terminated(); });
    }
  }
  void WakeUp() override {
    std::lock_guard lock(mutex_);
    woken_.notify_all();
  }

 private:
  const char* mode_;
  Call never_{[] { std::abort(); }};
  std::mutex mutex_;
  std::condition_variable woken_;
};

Worker* worker = nullptr;

void CheckReleased() {
  if (worker == nullptr || !worker->Finished()) _exit(4);
  worker->WaitFor();  // joins it
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::atexit(CheckReleased);
  WindowThread window;
  worker = new Worker(argv[1]);  // as a window's component: exit() destroys nothing of it
  worker->Start();
  if (!WindowThread::WaitForWake()) return 2;
  std::exit(3);
}
