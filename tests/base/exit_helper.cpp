// A worker waits for the window's thread, which never runs its call; then
// the process ends with exit(3). Modes: "synchronize" (blocked in
// Synchronize), "hand-over" (blocked in AwaitHandOver after HandOver),
// "waiting" (a call handed over, the worker waiting for WakeUp). The exit
// handler registered first runs last: it turns the exit code into 4 unless
// the worker was released and finished.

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
    const TThreadMethod never = [] { std::abort(); };
    if (std::strcmp(mode_, "synchronize") == 0) {
      Synchronize(never);
    } else if (std::strcmp(mode_, "hand-over") == 0) {
      HandOver(never);
      AwaitHandOver();
    } else {
      HandOver(never);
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
