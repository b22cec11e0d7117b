#include "platform/base/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

void EndHandOvers() noexcept;

namespace {

using Call = TThread::Call;
using State = Call::State;

// The queue of calls for the window's thread, shared by all workers.
struct SyncQueue {
  std::mutex mutex;
  std::condition_variable changed;  // a call queued, run or dropped, or a worker finished
  Call* head = nullptr;
  Call* tail = nullptr;
  TWakeMainThread wake = nullptr;
  std::vector<TThread*> running;  // started and not finished
  std::atomic<bool> ending{false};

  void Push(Call& call) {
    call.next = nullptr;
    if (tail != nullptr) {
      tail->next = &call;
    } else {
      head = &call;
    }
    tail = &call;
  }
  Call* Pop() {
    Call* call = head;
    if (call != nullptr) {
      head = call->next;
      if (head == nullptr) tail = nullptr;
    }
    return call;
  }
};

// Made on first use and never destroyed: exit() destroys statics while
// workers may still be waiting on the queue's condition variable, and a
// condition variable destroyed under a waiter blocks for ever.
SyncQueue& Queue() {
  static SyncQueue* const queue = [] {
    auto* made = new SyncQueue;
    std::atexit(EndHandOvers);
    return made;
  }();
  return *queue;
}

bool Pending(const Call& call) { return call.state != State::Idle; }

// With the queue locked, for a call that is no longer pending.
void RaiseError(Call& call, std::unique_lock<std::mutex>& lock) {
  if (std::exception_ptr error = std::exchange(call.error, nullptr)) {
    lock.unlock();
    std::rethrow_exception(error);
  }
}

}  // namespace

// At exit(): tell every worker to end and drop the calls nobody will run, so
// that each worker is released from its hand-over and lets go of what it
// holds; wait a little for them, never for ever. A call already running is
// the window's thread's own, which is in exit() now and never returns to it.
void EndHandOvers() noexcept {
  SyncQueue& queue = Queue();
  std::unique_lock lock(queue.mutex);
  queue.ending = true;
  while (Call* call = queue.Pop()) {
    call->state = State::Idle;
    call->dropped = true;
  }
  for (TThread* thread : queue.running) thread->Terminate();
  queue.changed.notify_all();
  const std::thread::id self = std::this_thread::get_id();
  queue.changed.wait_for(lock, std::chrono::seconds(1), [&] {
    return std::none_of(queue.running.begin(), queue.running.end(),
                        [&](TThread* thread) { return thread->thread_.get_id() != self; });
  });
}

bool ProcessEnding() { return Queue().ending.load(); }

void SetWakeMainThread(TWakeMainThread wake) {
  SyncQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  queue.wake = wake;
}

bool CheckSynchronize() {
  SyncQueue& queue = Queue();
  bool ran = false;
  for (;;) {
    Call* call;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.ending) return ran;
      call = queue.Pop();
      if (call == nullptr) return ran;
      call->state = State::Running;
    }
    try {
      (*call->method)();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard lock(queue.mutex);
      call->state = State::Idle;
      // Under the lock: once it is released the worker may finish and go.
      if (call->owner != nullptr && (call->wakeOwner || call->error)) call->owner->WakeUp();
    }
    queue.changed.notify_all();  // no system call unless someone waits
    ran = true;
  }
}

TThread::~TThread() {
  if (thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  SyncQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);  // Run cannot leave the list before it is on it
  queue.running.push_back(this);
  try {
    thread_ = std::thread(&TThread::Run, this);
  } catch (...) {
    queue.running.pop_back();
    throw;
  }
}

void TThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  WakeUp();
}

void TThread::Run() noexcept {
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  // A call still handed over points into this object: it must have run
  // before the owner may destroy it.
  try {
    AwaitHandOver();
  } catch (...) {
    if (!fatal_) fatal_ = std::current_exception();
  }
  SyncQueue& queue = Queue();
  {
    std::lock_guard lock(queue.mutex);
    finished_.store(true, std::memory_order_release);
    std::erase(queue.running, this);
  }
  queue.changed.notify_all();
}

void TThread::WaitFor() {
  if (!thread_.joinable()) return;
  SyncQueue& queue = Queue();
  for (;;) {
    CheckSynchronize();
    std::unique_lock lock(queue.mutex);
    queue.changed.wait(lock, [&] { return Finished() || queue.head != nullptr; });
    if (Finished() && queue.head == nullptr) break;
  }
  thread_.join();
}

void TThread::Synchronize(const TThreadMethod& method) {
  AwaitHandOver();
  SyncQueue& queue = Queue();
  Call call;
  call.method = &method;
  TWakeMainThread wake;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.ending) throw EProcessEnding();
    call.state = State::Queued;
    queue.Push(call);
    wake = queue.wake;
  }
  queue.changed.notify_all();  // a WaitFor on the window's thread runs it too
  if (wake != nullptr) wake();
  std::unique_lock lock(queue.mutex);
  queue.changed.wait(lock, [&] { return !Pending(call); });
  if (call.dropped) throw EProcessEnding();  // the caller must not think it ran
  RaiseError(call, lock);
}

void TThread::HandOver(const TThreadMethod& method) {
  AwaitHandOver();
  SyncQueue& queue = Queue();
  TWakeMainThread wake;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.ending) return;  // nobody runs it now; Terminated() is already set
    handedOver_ = Call();
    handedOver_.method = &method;
    handedOver_.owner = this;
    handedOver_.state = State::Queued;
    queue.Push(handedOver_);
    wake = queue.wake;
  }
  queue.changed.notify_all();
  if (wake != nullptr) wake();
}

bool TThread::HandOverPending(bool wakeWhenRun) {
  SyncQueue& queue = Queue();
  std::unique_lock lock(queue.mutex);
  if (Pending(handedOver_)) {
    if (wakeWhenRun) handedOver_.wakeOwner = true;
    return true;
  }
  RaiseError(handedOver_, lock);
  return false;
}

void TThread::AwaitHandOver() {
  SyncQueue& queue = Queue();
  std::unique_lock lock(queue.mutex);
  queue.changed.wait(lock, [&] { return !Pending(handedOver_); });
  RaiseError(handedOver_, lock);
}

void TThread::WakeWhenRun() {
  SyncQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  handedOver_.wakeOwner = true;
}
