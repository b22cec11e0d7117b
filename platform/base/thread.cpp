#include "platform/base/thread.h"

#include <condition_variable>
#include <mutex>

namespace {

// One handed-over call. It lives on the stack of the blocked worker, so
// queueing it allocates nothing.
struct SyncRecord {
  const TThreadMethod* method;
  std::exception_ptr error;
  bool done = false;
  SyncRecord* next = nullptr;
};

// The queue of calls for the window's thread, shared by all workers.
struct SyncQueue {
  std::mutex mutex;
  std::condition_variable changed;  // a call queued or run, or a worker finished
  SyncRecord* head = nullptr;
  SyncRecord* tail = nullptr;
  TWakeMainThread wake = nullptr;

  SyncRecord* Pop() {
    SyncRecord* record = head;
    if (record != nullptr) {
      head = record->next;
      if (head == nullptr) tail = nullptr;
    }
    return record;
  }
};

SyncQueue& Queue() {
  static SyncQueue queue;
  return queue;
}

}  // namespace

void SetWakeMainThread(TWakeMainThread wake) {
  SyncQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  queue.wake = wake;
}

bool CheckSynchronize() {
  SyncQueue& queue = Queue();
  bool ran = false;
  for (;;) {
    SyncRecord* record;
    {
      std::lock_guard lock(queue.mutex);
      record = queue.Pop();
    }
    if (record == nullptr) return ran;
    try {
      (*record->method)();
    } catch (...) {
      record->error = std::current_exception();
    }
    {
      std::lock_guard lock(queue.mutex);
      record->done = true;
    }
    queue.changed.notify_all();
    ran = true;
  }
}

TThread::~TThread() {
  if (thread_.joinable()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() { thread_ = std::thread(&TThread::Run, this); }

void TThread::Terminate() {
  terminated_.store(true, std::memory_order_release);
  TerminatedSet();
}

void TThread::Run() noexcept {
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  SyncQueue& queue = Queue();
  {
    std::lock_guard lock(queue.mutex);
    finished_.store(true, std::memory_order_release);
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
  SyncQueue& queue = Queue();
  SyncRecord record{&method, nullptr};
  TWakeMainThread wake;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.tail != nullptr) {
      queue.tail->next = &record;
    } else {
      queue.head = &record;
    }
    queue.tail = &record;
    wake = queue.wake;
  }
  queue.changed.notify_all();  // a WaitFor on the window's thread runs it too
  if (wake != nullptr) wake();
  std::unique_lock lock(queue.mutex);
  queue.changed.wait(lock, [&] { return record.done; });
  if (record.error) std::rethrow_exception(record.error);
}
