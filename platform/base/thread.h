#pragma once
// Worker threads and the queue of their calls for the window's thread.
//
// A worker hands a call over and goes on; the window's thread runs the queued
// calls, in the order they were handed over, in CheckSynchronize: its event
// loops call it when woken (every modal loop too), and WaitFor calls it while
// it waits for a worker, so a worker that waits for its calls can always
// finish. A worker finishes only once every call it handed over has run,
// since a call points into its worker. When a call has run, and what the
// worker does about it, is the worker's own protocol. This file uses no
// toolkit, so the threaded code can be tested on its own.
//
// When the process ends through exit() while workers run (the toolkit calls
// exit(1) when the display goes away), calls not yet run are dropped and every
// worker is told to end, so that no worker waits for a window's thread that
// will never run its calls again; exit() waits briefly for the workers to
// finish. The queue is never destroyed, since a worker may still be using it
// then.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

using TThreadMethod = std::function<void()>;

// Called on the worker's side each time a call has been queued, to wake the
// window's thread; the application installs it. Plain function: no allocation.
using TWakeMainThread = void (*)();
void SetWakeMainThread(TWakeMainThread wake);

// Runs the calls queued for the window's thread when it begins, in order;
// true when it ran any. Only on the window's thread.
bool CheckSynchronize() noexcept;

// True once exit() has begun: no handed-over call runs any more.
bool ProcessEnding();

// A timer of the window's thread for code without the toolkit: started,
// stopped and run on the window's thread only, by RunDueTimers, which the
// application's event loops call (every modal loop too) at the earliest time
// due; the application hears of that time from the hook it installs. Timers
// do not run during WaitFor, nor once exit() has begun.
class TWindowTimer {
 public:
  explicit TWindowTimer(std::function<void()> onTime) : onTime_(std::move(onTime)) {}
  TWindowTimer(const TWindowTimer&) = delete;
  TWindowTimer& operator=(const TWindowTimer&) = delete;
  ~TWindowTimer() { Stop(); }

  // Due delayNs from now; one already running starts over.
  void Start(std::int64_t delayNs);
  void Stop();
  bool Active() const { return dueNs_ != 0; }

 private:
  friend void RunDueTimers() noexcept;
  friend std::int64_t NextTimerDueNs();
  const std::function<void()> onTime_;
  std::int64_t dueNs_ = 0;  // on the steady clock; 0 while stopped
};

// Called on the window's thread whenever the earliest time due may have
// changed; the application installs it. Plain function, as the wake-up.
using TTimersChanged = void (*)();
void SetTimersChanged(TTimersChanged changed);
// On the steady clock, in nanoseconds: when the earliest timer is due, or 0
// when none runs.
std::int64_t NextTimerDueNs();
// Runs the timers due when it begins, in the order they were started.
void RunDueTimers() noexcept;

class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // A derived class whose Execute waits on something of its own must stop the
  // thread in its own destructor (Terminate, then WaitFor): this one can no
  // longer reach the derived WakeUp.
  virtual ~TThread();

  void Start();
  // Asks Execute to end; it checks Terminated() and WakeUp wakes it.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // On the window's thread: waits until the worker has finished, running
  // every call handed over meanwhile, then joins. Does nothing if never
  // started.
  void WaitFor();

  // One call for the window's thread. Its method must not throw, and must
  // live as long as the call. It may be handed over again once it has begun
  // to run, never while it is still queued.
  class Call {
   public:
    explicit Call(TThreadMethod method) : method_(std::move(method)) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    friend class TThread;
    friend bool CheckSynchronize() noexcept;
    friend void EndHandOvers() noexcept;
    const TThreadMethod method_;
    TThread* owner_ = nullptr;
    Call* next_ = nullptr;
    std::uint64_t ticket_ = 0;  // its place in the order of the queue
    bool queued_ = false;       // guarded by the queue
  };

 protected:
  virtual void Execute() = 0;
  // Wakes Execute wherever it waits: on Terminate, and whenever the worker's
  // own protocol asks for it. Must not block.
  virtual void WakeUp() {}
  // Queues call for the window's thread, wakes that thread and returns at
  // once. Once the process is ending nothing is queued any more.
  void HandOver(Call& call);
  // Waits until every call handed over has run, or the process is ending.
  void AwaitHandOvers();

 private:
  friend bool CheckSynchronize() noexcept;
  friend void EndHandOvers() noexcept;
  void Run() noexcept;

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  int handedOver_ = 0;  // calls queued or running; guarded by the queue
};
