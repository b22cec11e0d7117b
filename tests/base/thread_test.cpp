// The hand-over of a worker's calls to the window's thread: where they run,
// that the worker waits for them, errors travelling back, the close path
// (WaitFor while a worker is blocked in a hand-over) and the order of calls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/thread.h"
#include "tests/support/exit_watch.h"
#include "tests/support/window_thread.h"

namespace {

// A worker whose body is the test's.
class Worker : public TThread {
 public:
  explicit Worker(std::function<void(Worker&)> body) : body_(std::move(body)) {}
  ~Worker() override {
    Terminate();
    WaitFor();
  }
  using TThread::AwaitHandOver;
  using TThread::HandOver;
  using TThread::HandOverPending;
  using TThread::Synchronize;
  using TThread::WakeWhenRun;
  // Calls of WakeUp, from any thread.
  int Wakes() const { return wakes_.load(); }

 protected:
  void Execute() override { body_(*this); }
  void WakeUp() override { ++wakes_; }

 private:
  std::function<void(Worker&)> body_;
  std::atomic<int> wakes_{0};
};

class HandOverTest : public ::testing::Test {
 protected:
  WindowThread window_;
  const std::thread::id windowThread_ = std::this_thread::get_id();
};

TEST_F(HandOverTest, RunsOnTheWindowsThreadWhileTheWorkerWaits) {
  std::thread::id ranOn;
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  bool ranBeforeReturn = false;
  Worker worker([&](Worker& self) {
    self.Synchronize([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
    ranBeforeReturn = ran;
    returned = true;
  });
  worker.Start();

  ASSERT_TRUE(WindowThread::WaitForWake());
  // Queued and announced, but not run: the worker must still be waiting.
  EXPECT_FALSE(ran);
  EXPECT_FALSE(returned);

  ASSERT_TRUE(WindowThread::RunUntil([&] { return worker.Finished(); }));
  EXPECT_EQ(ranOn, windowThread_);
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_FALSE(worker.FatalException());
}

TEST_F(HandOverTest, AnErrorOfTheCallIsRaisedAgainOnTheWorker) {
  std::string caught;
  std::thread::id caughtOn;
  Worker worker([&](Worker& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("thrown on the window's thread"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
      caughtOn = std::this_thread::get_id();
    }
    // An uncaught one ends the worker and is kept.
    self.Synchronize([] { throw std::logic_error("second"); });
  });
  worker.Start();
  ASSERT_TRUE(WindowThread::RunUntil([&] { return worker.Finished(); }));

  EXPECT_EQ(caught, "thrown on the window's thread");
  EXPECT_NE(caughtOn, windowThread_);
  ASSERT_TRUE(worker.FatalException());
  try {
    std::rethrow_exception(worker.FatalException());
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "second");
  }
}

// The close path: the window's thread waits for a worker that is itself
// blocked in a hand-over. WaitFor has to run that call, or both wait forever.
TEST_F(HandOverTest, WaitForRunsACallAlreadyHandedOver) {
  std::thread::id ranOn;
  int runs = 0;
  Worker worker([&](Worker& self) {
    while (!self.Terminated()) {
      self.Synchronize([&] {
        ranOn = std::this_thread::get_id();
        ++runs;
      });
    }
  });
  worker.Start();
  ASSERT_TRUE(WindowThread::WaitForWake());  // blocked in its first hand-over

  worker.Terminate();
  worker.WaitFor();

  EXPECT_TRUE(worker.Finished());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, windowThread_);
  EXPECT_FALSE(CheckSynchronize());  // nothing left behind in the queue
}

// WaitFor does not depend on the wake-up: with no window thread installed
// (as while the application is being torn down) it still runs the call.
TEST_F(HandOverTest, WaitForRunsACallWithoutAWakeUp) {
  SetWakeMainThread(nullptr);
  std::atomic<bool> queued{false};
  bool ran = false;
  Worker worker([&](Worker& self) {
    queued = true;
    self.Synchronize([&] { ran = true; });
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_TRUE(queued);
  EXPECT_TRUE(ran);
}

TEST_F(HandOverTest, CallsRunInTheOrderTheyWereHandedOver) {
  std::vector<int> order;
  auto handOver = [&](int id) {
    return std::make_unique<Worker>(
        [&order, id](Worker& self) { self.Synchronize([&order, id] { order.push_back(id); }); });
  };
  auto first = handOver(1);
  first->Start();
  ASSERT_TRUE(WindowThread::WaitForWake());
  auto second = handOver(2);
  second->Start();
  ASSERT_TRUE(WindowThread::WaitForWake());

  EXPECT_TRUE(CheckSynchronize());  // one pass runs both
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Several busy workers: every call runs on the window's thread, each
// worker's calls in its own order, and no Synchronize returns before its call
// has run.
TEST_F(HandOverTest, ManyWorkersCallsRunOnTheWindowsThreadInOrderEachBeforeItsReturn) {
  constexpr int Workers = 4;
  constexpr int CallsEach = 300;
  std::vector<std::vector<int>> seen(Workers);
  std::atomic<bool> offThread{false};
  std::atomic<bool> returnedEarly{false};
  std::vector<std::unique_ptr<Worker>> workers;
  for (int w = 0; w < Workers; ++w) {
    workers.push_back(std::make_unique<Worker>([&, w](Worker& self) {
      for (int i = 0; i < CallsEach; ++i) {
        self.Synchronize([&, w, i] {
          if (std::this_thread::get_id() != windowThread_) offThread = true;
          seen[w].push_back(i);
        });
        if (seen[w].size() != std::size_t(i) + 1) returnedEarly = true;
      }
    }));
  }
  for (auto& worker : workers) worker->Start();
  ASSERT_TRUE(WindowThread::RunUntil([&] {
    for (auto& worker : workers) {
      if (!worker->Finished()) return false;
    }
    return true;
  }));

  EXPECT_FALSE(offThread);
  EXPECT_FALSE(returnedEarly);
  std::vector<int> expected(CallsEach);
  for (int i = 0; i < CallsEach; ++i) expected[i] = i;
  for (int w = 0; w < Workers; ++w) EXPECT_EQ(seen[w], expected) << "worker " << w;
}

// HandOver returns before the call has run; the worker sees it pending until
// the window's thread has run it, and the end of the call does not wake the
// worker unless it asked to hear of it.
TEST_F(HandOverTest, HandOverReturnsAtOnceAndTheEndWakesTheWorkerOnlyWhenAsked) {
  std::atomic<int> runs{0};
  const TThreadMethod call = [&] { ++runs; };
  std::atomic<int> step{0};
  std::atomic<bool> pendingBeforeRun{false};
  std::atomic<bool> pendingAfterRun{true};
  Worker worker([&](Worker& self) {
    self.HandOver(call);
    pendingBeforeRun = self.HandOverPending(false);
    step = 1;
    while (step != 2) std::this_thread::yield();  // the test runs the call
    pendingAfterRun = self.HandOverPending(false);
    self.HandOver(call);
    self.HandOverPending(true);  // this time: wake me when it has run
    step = 3;
    while (step != 4) std::this_thread::yield();
  });
  worker.Start();
  ASSERT_TRUE(WindowThread::WaitForWake());
  while (step != 1) std::this_thread::yield();
  EXPECT_TRUE(pendingBeforeRun);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(worker.Wakes(), 0);
  step = 2;

  while (step != 3) std::this_thread::yield();
  EXPECT_FALSE(pendingAfterRun);
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(worker.Wakes(), 1);
  step = 4;
  worker.WaitFor();
  EXPECT_FALSE(worker.FatalException());
}

// The call itself can ask for the wake (a delivery that left work behind);
// an error that leaves the call always wakes the worker, and reaches it
// when it next looks.
TEST_F(HandOverTest, AFailedCallWakesTheWorkerAndItsErrorIsRaisedThere) {
  Worker* self = nullptr;
  const TThreadMethod asks = [&] { self->WakeWhenRun(); };
  const TThreadMethod fails = [] { throw std::runtime_error("failed on the window's thread"); };
  std::atomic<int> step{0};
  std::string caught;
  Worker worker([&](Worker& me) {
    self = &me;
    me.HandOver(asks);
    step = 1;
    while (me.Wakes() < 1) std::this_thread::yield();
    me.HandOver(fails);
    step = 2;
    while (me.Wakes() < 2) std::this_thread::yield();
    try {
      me.HandOverPending(false);
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
  });
  worker.Start();
  ASSERT_TRUE(WindowThread::RunUntil([&] { return worker.Finished(); }));
  worker.WaitFor();
  EXPECT_EQ(step, 2);
  EXPECT_EQ(caught, "failed on the window's thread");
  EXPECT_EQ(worker.Wakes(), 2);
}

// A call handed over just before the worker's body ends still runs, in
// WaitFor, before the worker is gone: it may point into the worker.
TEST_F(HandOverTest, WaitForRunsTheLastCallHandedOverAfterTheBodyEnded) {
  bool ran = false;
  const TThreadMethod call = [&] { ran = true; };
  Worker worker([&](Worker& self) { self.HandOver(call); });
  worker.Start();
  ASSERT_TRUE(WindowThread::WaitForWake());
  worker.WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(worker.Finished());
}

// A second hand-over waits for the first to have run: never two at once.
TEST_F(HandOverTest, ASecondHandOverWaitsUntilTheFirstHasRun) {
  std::vector<int> order;
  const TThreadMethod first = [&] { order.push_back(1); };
  const TThreadMethod second = [&] { order.push_back(2); };
  std::atomic<bool> secondHandedOver{false};
  Worker worker([&](Worker& self) {
    self.HandOver(first);
    self.HandOver(second);
    secondHandedOver = true;
  });
  worker.Start();
  ASSERT_TRUE(WindowThread::WaitForWake());
  EXPECT_FALSE(WindowThread::WaitForWake(std::chrono::milliseconds(100)));  // no second hand-over yet
  EXPECT_FALSE(secondHandedOver);
  worker.WaitFor();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

struct ExitCase {
  const char* name;  // the helper's mode
};

const ExitCase ExitCases[] = {{"synchronize"}, {"hand-over"}, {"waiting"}};

class ProcessExitTest : public ::testing::TestWithParam<ExitCase> {};

// exit() while a worker waits for the window's thread, which runs nothing
// any more: the worker is released and finishes, and the process ends at
// once (the helper's own exit handler checks that the worker finished).
TEST_P(ProcessExitTest, ReleasesTheWorkerAndEndsAtOnce) {
  for (int round = 0; round < 10; ++round) {
    const HelperEnd end = RunHelper({PORTGRAB_THREAD_EXIT_HELPER, GetParam().name}, std::chrono::seconds(2));
    ASSERT_TRUE(end.inTime) << "round " << round << ": still running after 2 s";
    EXPECT_EQ(end.exitCode, 3) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessExitTest, ::testing::ValuesIn(ExitCases), [](const auto& info) {
  std::string name = info.param.name;
  std::erase(name, '-');
  return name;
});

}  // namespace
