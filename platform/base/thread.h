#pragma once
// Worker threads and the hand-over of their calls to the window's thread.
//
// A worker hands a call over and the window's thread runs it in
// CheckSynchronize: its event loops call it when woken (every modal loop too),
// and WaitFor calls it while waiting for a worker, so a worker that waits for
// a hand-over can always finish. Synchronize blocks until the call has run;
// HandOver returns at once and the worker learns later that the call has run,
// so the end of a call need not wake it. Either way a worker has at most one
// call outstanding. This file uses no toolkit, so the threaded code can be
// tested on its own.
//
// When the process ends through exit() while workers run (the toolkit calls
// exit(1) when the display goes away), every worker is told to end and calls
// not yet run are dropped, so that no worker waits for a window's thread that
// will never run them again; exit() waits briefly for the workers to finish.
// The queue is never destroyed, since a worker may still be using it then.

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "platform/base/classes.h"

using TThreadMethod = std::function<void()>;

// Called on the worker's side each time a call has been queued, to wake the
// window's thread; the application installs it. Plain function: no allocation.
using TWakeMainThread = void (*)();
void SetWakeMainThread(TWakeMainThread wake);

// Runs every call queued for the window's thread, in order; true when it ran any.
// Only on the window's thread.
bool CheckSynchronize();

// True once exit() has begun: no handed-over call runs any more.
bool ProcessEnding();

// Raised in a worker by Synchronize when the process ends before the call ran.
class EProcessEnding : public Exception {
 public:
  EProcessEnding() : Exception("The process is ending") {}
};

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
  // On the window's thread: waits until Execute has returned and the call it
  // handed over last has run, running every call handed over meanwhile, then
  // joins. Does nothing if never started.
  void WaitFor();
  // The exception that ended Execute, if one did.
  std::exception_ptr FatalException() const { return fatal_; }

  // One call handed over to the window's thread; the state is the queue's.
  struct Call {
    enum class State { Idle, Queued, Running };
    const TThreadMethod* method = nullptr;
    TThread* owner = nullptr;  // woken when the call has run, if it asked to be
    std::exception_ptr error;
    State state = State::Idle;
    bool wakeOwner = false;
    bool dropped = false;  // taken off the queue unrun, at exit
    Call* next = nullptr;
  };

 protected:
  virtual void Execute() = 0;
  // Wakes Execute wherever it waits: on Terminate, and on the window's thread
  // when a call handed over with HandOver has run and the worker asked to
  // hear of it (or the call ended in an error). Must not block.
  virtual void WakeUp() {}
  // Runs method on the window's thread and returns once it has run. An
  // exception that leaves method is raised again here, on the worker.
  void Synchronize(const TThreadMethod& method);
  // Hands method over to the window's thread and returns at once. If the call
  // handed over before has not run yet, waits for it first (AwaitHandOver).
  // method must live until the call has run.
  void HandOver(const TThreadMethod& method);
  // True while the call handed over last is queued or running; with
  // wakeWhenRun, WakeUp is called once it has run. Once it has run: false, and
  // an exception that left it is raised here.
  bool HandOverPending(bool wakeWhenRun);
  // Waits until the call handed over last has run (or the process ends);
  // raises an exception that left it.
  void AwaitHandOver();
  // From within the running call, on the window's thread: wake the worker
  // once the call has run.
  void WakeWhenRun();

 private:
  friend void EndHandOvers() noexcept;
  friend bool CheckSynchronize();
  void Run() noexcept;

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;  // written by the worker before finished_, read after it
  Call handedOver_;           // the call of HandOver; its state is guarded by the queue
};
