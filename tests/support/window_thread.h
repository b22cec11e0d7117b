#pragma once
// The test's own thread as the window's thread, without the toolkit: a wake-up
// from a worker signals a condition variable, and RunUntil runs the calls
// handed over meanwhile, and the window's thread's timers once due, as the
// application's event loops do. A test may hold the timers, as a window's
// thread busy elsewhere would.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/base/thread.h"

class WindowThread {
 public:
  WindowThread() { SetWakeMainThread(&Wake); }
  ~WindowThread() { SetWakeMainThread(nullptr); }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  // Runs handed-over calls until done() holds; false on timeout. done() is
  // checked after each wake-up, and every few milliseconds for conditions that
  // no hand-over announces (a thread that ends).
  static bool RunUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      CheckSynchronize();
      if (!HoldTimers) RunDueTimers();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(5));
      if (const std::int64_t due = NextTimerDueNs(); due != 0 && !HoldTimers) {
        const auto left = std::chrono::nanoseconds(due) - std::chrono::steady_clock::now().time_since_epoch();
        wait = std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), wait);
      }
      std::unique_lock lock(State().mutex);
      State().woken.wait_for(lock, wait, [] { return State().wakes != State().seen; });
      State().seen = State().wakes;
    }
  }

  // Waits, without running anything, until a worker has handed a call over
  // since the last wait; false on timeout.
  static bool WaitForWake(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(State().mutex);
    const bool woken = State().woken.wait_for(lock, timeout, [] { return State().wakes != State().seen; });
    State().seen = State().wakes;
    return woken;
  }

  // While set, RunUntil runs no timer. The test's thread's own.
  static inline bool HoldTimers = false;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable woken;
    unsigned long wakes = 0;
    unsigned long seen = 0;
  };
  // The wake-up is a plain function, so what it signals has to be reachable
  // without an object.
  // Never destroyed: a worker may still wake it while exit() runs.
  static Shared& State() {
    static Shared* const shared = new Shared;
    return *shared;
  }
  static void Wake() {
    {
      std::lock_guard lock(State().mutex);
      ++State().wakes;
    }
    State().woken.notify_all();
  }
};
