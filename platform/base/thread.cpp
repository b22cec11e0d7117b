#include "platform/base/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

void EndHandOvers() noexcept;

namespace {

using Call = TThread::Call;

// The queue of calls for the window's thread, shared by all workers.
struct CallQueue {
  std::mutex mutex;
  std::condition_variable changed;  // a call queued, run or dropped, or a worker finished
  Call* head = nullptr;
  Call* tail = nullptr;
  TWakeMainThread wake = nullptr;
  std::uint64_t tickets = 0;      // handed out in the order calls are queued
  std::vector<TThread*> running;  // started and not finished
  bool ending = false;
};

// Made on first use and never destroyed: exit() destroys statics while
// workers may still be waiting on the queue's condition variable, and a
// condition variable destroyed under a waiter blocks for ever.
CallQueue& Queue() {
  static CallQueue* const queue = [] {
    auto* made = new CallQueue;
    std::atexit(EndHandOvers);
    return made;
  }();
  return *queue;
}

}  // namespace

// At exit(): drop the calls nobody will run and tell every worker to end, so
// that each lets go of what it holds; wait a little for them, never for ever.
// A call already running is the window's thread's own, which is in exit() now
// and never returns to it.
void EndHandOvers() noexcept {
  CallQueue& queue = Queue();
  std::unique_lock lock(queue.mutex);
  queue.ending = true;
  for (Call* call = std::exchange(queue.head, nullptr); call != nullptr; call = call->next_) {
    call->queued_ = false;
    --call->owner_->handedOver_;
  }
  queue.tail = nullptr;
  for (TThread* thread : queue.running) thread->Terminate();
  queue.changed.notify_all();
  const std::thread::id self = std::this_thread::get_id();
  queue.changed.wait_for(lock, std::chrono::seconds(1), [&] {
    return std::none_of(queue.running.begin(), queue.running.end(),
                        [&](TThread* thread) { return thread->thread_.get_id() != self; });
  });
}

// ---- Timers of the window's thread -----------------------------------------

namespace {

// The running timers; the window's thread's alone, so unguarded.
struct Timers {
  std::vector<TWindowTimer*> running;
  TTimersChanged changed = nullptr;
  bool runningDue = false;  // the application hears once, when they have run
};

Timers& WindowTimers() {
  static Timers* const timers = new Timers;  // like the queue, never destroyed
  return *timers;
}

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TellTimersChanged() {
  if (WindowTimers().runningDue) return;
  if (TTimersChanged changed = WindowTimers().changed) changed();
}

}  // namespace

void TWindowTimer::Start(std::int64_t delayNs) {
  if (dueNs_ == 0) WindowTimers().running.push_back(this);
  dueNs_ = std::max<std::int64_t>(SteadyNs() + std::max<std::int64_t>(delayNs, 0), 1);
  TellTimersChanged();
}

void TWindowTimer::Stop() {
  if (dueNs_ == 0) return;
  dueNs_ = 0;
  std::erase(WindowTimers().running, this);
  TellTimersChanged();
}

void SetTimersChanged(TTimersChanged changed) { WindowTimers().changed = changed; }

std::int64_t NextTimerDueNs() {
  std::int64_t next = 0;
  for (const TWindowTimer* timer : WindowTimers().running) {
    if (next == 0 || timer->dueNs_ < next) next = timer->dueNs_;
  }
  return next;
}

// Only the timers due when it begins: one that a timer starts again waits
// for its own time.
void RunDueTimers() noexcept {
  if (ProcessEnding()) return;
  const std::int64_t now = SteadyNs();
  std::vector<TWindowTimer*> due;
  for (TWindowTimer* timer : WindowTimers().running) {
    if (timer->dueNs_ <= now) due.push_back(timer);
  }
  WindowTimers().runningDue = true;
  for (TWindowTimer* timer : due) {
    // Stopped meanwhile, or even destroyed, by a timer run before it.
    const auto& running = WindowTimers().running;
    if (std::find(running.begin(), running.end(), timer) == running.end() || timer->dueNs_ > now) continue;
    timer->Stop();
    timer->onTime_();
  }
  WindowTimers().runningDue = false;
  TellTimersChanged();
}

bool ProcessEnding() {
  CallQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  return queue.ending;
}

void SetWakeMainThread(TWakeMainThread wake) {
  CallQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  queue.wake = wake;
}

// Only the calls queued when it begins: a call handed over while they run
// waits for the next look, so that a worker that hands over one call after
// another as each ends cannot keep the window's thread from its other events.
// A look from within a call (a modal loop) runs the calls after it.
bool CheckSynchronize() noexcept {
  CallQueue& queue = Queue();
  std::uint64_t lastTicket;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.tail == nullptr) return false;
    lastTicket = queue.tail->ticket_;
  }
  bool ran = false;
  for (;;) {
    Call* call;
    TThread* owner;
    {
      std::lock_guard lock(queue.mutex);
      call = queue.head;
      if (queue.ending || call == nullptr || call->ticket_ > lastTicket) return ran;
      queue.head = call->next_;
      if (queue.head == nullptr) queue.tail = nullptr;
      call->queued_ = false;  // from here on its worker may hand it over again
      owner = call->owner_;
    }
    call->method_();
    {
      std::lock_guard lock(queue.mutex);
      --owner->handedOver_;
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
  CallQueue& queue = Queue();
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
  // An error ends the worker and is shown nowhere: what else it means is the
  // worker's own protocol.
  try {
    Execute();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing more to do with it
  }
  AwaitHandOvers();  // a call still queued points into this object
  CallQueue& queue = Queue();
  {
    std::lock_guard lock(queue.mutex);
    finished_.store(true, std::memory_order_release);
    std::erase(queue.running, this);
  }
  queue.changed.notify_all();
}

void TThread::WaitFor() {
  if (!thread_.joinable()) return;
  CallQueue& queue = Queue();
  for (;;) {
    CheckSynchronize();
    std::unique_lock lock(queue.mutex);
    queue.changed.wait(lock, [&] { return Finished() || queue.head != nullptr; });
    if (Finished() && queue.head == nullptr) break;
  }
  thread_.join();
}

void TThread::HandOver(Call& call) {
  CallQueue& queue = Queue();
  TWakeMainThread wake;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.ending) return;  // nobody runs it now; Terminated() is already set
    if (call.queued_) throw std::logic_error("a call handed over twice before it ran");
    call.owner_ = this;
    call.next_ = nullptr;
    call.ticket_ = ++queue.tickets;
    call.queued_ = true;
    if (queue.tail != nullptr) {
      queue.tail->next_ = &call;
    } else {
      queue.head = &call;
    }
    queue.tail = &call;
    ++handedOver_;
    wake = queue.wake;
  }
  queue.changed.notify_all();  // a WaitFor on the window's thread runs it too
  if (wake != nullptr) wake();
}

void TThread::AwaitHandOvers() {
  CallQueue& queue = Queue();
  std::unique_lock lock(queue.mutex);
  queue.changed.wait(lock, [&] { return handedOver_ == 0 || queue.ending; });
}
