#pragma once
// Worker threads and the hand-over of their calls to the window's thread.
//
// A worker hands a call over with Synchronize and blocks until the window's
// thread has run it. The window's thread runs handed-over calls in
// CheckSynchronize: its event loops call it when woken (every modal loop too),
// and WaitFor calls it while waiting for a worker, so a worker that is blocked
// in a hand-over can always finish. This file uses no toolkit, so the threaded
// code can be tested on its own.

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

using TThreadMethod = std::function<void()>;

// Called on the worker's side each time a call has been queued, to wake the
// window's thread; the application installs it. Plain function: no allocation.
using TWakeMainThread = void (*)();
void SetWakeMainThread(TWakeMainThread wake);

// Runs every call queued for the window's thread, in order; true when it ran any.
// Only on the window's thread.
bool CheckSynchronize();

class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // A derived class whose Execute waits on something of its own must stop the
  // thread in its own destructor (Terminate, then WaitFor): this one can no
  // longer reach the derived TerminatedSet.
  virtual ~TThread();

  void Start();
  // Asks Execute to end; it checks Terminated() and TerminatedSet wakes it.
  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // On the window's thread: waits until Execute has returned, running every
  // call handed over meanwhile, then joins. Does nothing if never started.
  void WaitFor();
  // The exception that ended Execute, if one did.
  std::exception_ptr FatalException() const { return fatal_; }

 protected:
  virtual void Execute() = 0;
  virtual void TerminatedSet() {}
  // Runs method on the window's thread and returns once it has run. An
  // exception that leaves method is raised again here, on the worker.
  void Synchronize(const TThreadMethod& method);

 private:
  void Run() noexcept;

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;  // written by the worker before finished_, read after it
};
