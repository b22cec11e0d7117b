// Workers and the queue of their calls for the window's thread: where and in
// what order the calls run, that handing over never waits, the close path
// (WaitFor while a worker waits for its calls), and the end of the process
// while a worker waits for a window's thread that runs nothing any more.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/thread.h"
#include "tests/support/exit_watch.h"
#include "tests/support/window_thread.h"

namespace {

using namespace std::chrono_literals;

// A worker whose body is the test's.
class Worker : public TThread {
 public:
  explicit Worker(std::function<void(Worker&)> body) : body_(std::move(body)) {}
  ~Worker() override {
    Terminate();
    WaitFor();
  }
  using TThread::AwaitHandOvers;
  using TThread::HandOver;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(Worker&)> body_;
};

class HandOverTest : public ::testing::Test {
 protected:
  WindowThread window_;
  const std::thread::id windowThread_ = std::this_thread::get_id();
};

// HandOver returns before the call has run; the window's thread runs it when
// it next looks, and AwaitHandOvers returns only after that.
TEST_F(HandOverTest, ReturnsAtOnceAndTheCallRunsOnTheWindowsThread) {
  std::thread::id ranOn;
  std::atomic<bool> ran{false};
  std::atomic<bool> handedOver{false};
  std::atomic<bool> ranBeforeAwaitReturned{false};
  TThread::Call call([&] {
    ranOn = std::this_thread::get_id();
    ran = true;
  });
  Worker worker([&](Worker& self) {
    self.HandOver(call);
    handedOver = true;
    self.AwaitHandOvers();
    ranBeforeAwaitReturned = ran.load();
  });
  worker.Start();

  ASSERT_TRUE(WindowThread::WaitForWake());
  while (!handedOver) std::this_thread::yield();
  EXPECT_FALSE(ran);  // queued and announced, but not run
  ASSERT_TRUE(WindowThread::RunUntil([&] { return worker.Finished(); }));
  EXPECT_EQ(ranOn, windowThread_);
  EXPECT_TRUE(ranBeforeAwaitReturned);
}

// Several busy workers: every call runs on the window's thread, each
// worker's calls in the order it handed them over, two records queued at
// once included, and no AwaitHandOvers returns before its calls have run.
TEST_F(HandOverTest, ManyWorkersCallsRunOnTheWindowsThreadInOrder) {
  constexpr int Workers = 4;
  constexpr int Rounds = 300;
  std::vector<std::vector<int>> seen(Workers);
  std::atomic<bool> offThread{false};
  std::atomic<bool> returnedEarly{false};
  std::vector<std::unique_ptr<TThread::Call>> firsts;
  std::vector<std::unique_ptr<TThread::Call>> seconds;
  std::vector<int> round(Workers, 0);
  for (int w = 0; w < Workers; ++w) {
    auto record = [&, w](int which) {
      if (std::this_thread::get_id() != windowThread_) offThread = true;
      seen[w].push_back(round[w] * 2 + which);
    };
    firsts.push_back(std::make_unique<TThread::Call>([record] { record(0); }));
    seconds.push_back(std::make_unique<TThread::Call>([record] { record(1); }));
  }
  std::vector<std::unique_ptr<Worker>> workers;
  for (int w = 0; w < Workers; ++w) {
    workers.push_back(std::make_unique<Worker>([&, w](Worker& self) {
      for (int i = 0; i < Rounds; ++i) {
        round[w] = i;  // read by the calls, which run only after this
        self.HandOver(*firsts[w]);
        self.HandOver(*seconds[w]);
        self.AwaitHandOvers();
        if (seen[w].size() != std::size_t(i + 1) * 2) returnedEarly = true;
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
  std::vector<int> expected(std::size_t(Rounds) * 2);
  for (int i = 0; i < Rounds * 2; ++i) expected[i] = i;
  for (int w = 0; w < Workers; ++w) EXPECT_EQ(seen[w], expected) << "worker " << w;
}

// One look runs the calls that were queued when it began. A worker that
// hands over its next call while the last one runs (as the watcher does when
// a device floods) waits for the next look, so that the window's thread gets
// to its other events in between.
TEST_F(HandOverTest, ACallHandedOverWhileTheQueueRunsWaitsForTheNextLook) {
  std::atomic<bool> firstRunning{false};
  std::atomic<bool> secondHandedOver{false};
  bool secondRan = false;
  TThread::Call first([&] {
    firstRunning = true;
    while (!secondHandedOver) std::this_thread::yield();
  });
  TThread::Call second([&] { secondRan = true; });
  Worker worker([&](Worker& self) {
    self.HandOver(first);
    while (!firstRunning) std::this_thread::yield();
    self.HandOver(second);
    secondHandedOver = true;
    self.AwaitHandOvers();
  });
  worker.Start();
  ASSERT_TRUE(WindowThread::WaitForWake());
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_FALSE(secondRan) << "run in the same look";
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_TRUE(secondRan);
  worker.WaitFor();
}

// The close path: the window's thread waits for a worker that itself waits
// for its call. WaitFor has to run that call, or both wait for ever; and it
// does so without the wake-up, as while the application is torn down.
TEST_F(HandOverTest, WaitForRunsACallAlreadyHandedOver) {
  for (bool wakeUp : {true, false}) {
    SCOPED_TRACE(wakeUp ? "woken" : "without a wake-up");
    if (!wakeUp) SetWakeMainThread(nullptr);
    std::thread::id ranOn;
    int runs = 0;
    TThread::Call call([&] {
      ranOn = std::this_thread::get_id();
      ++runs;
    });
    std::atomic<bool> handedOver{false};
    Worker worker([&](Worker& self) {
      self.HandOver(call);
      handedOver = true;
      self.AwaitHandOvers();
    });
    worker.Start();
    while (!handedOver) std::this_thread::yield();

    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, windowThread_);
    EXPECT_FALSE(CheckSynchronize());  // nothing left behind in the queue
  }
}

// A call points into its worker: a worker whose body has ended finishes only
// once its call has run.
TEST_F(HandOverTest, AWorkerFinishesOnlyOnceItsCallsHaveRun) {
  bool ran = false;
  TThread::Call call([&] { ran = true; });
  Worker worker([&](Worker& self) { self.HandOver(call); });
  worker.Start();
  ASSERT_TRUE(WindowThread::WaitForWake());
  const auto deadline = std::chrono::steady_clock::now() + 100ms;
  while (!worker.Finished() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(worker.Finished());
  EXPECT_FALSE(ran);
  ASSERT_TRUE(WindowThread::RunUntil([&] { return worker.Finished(); }));
  EXPECT_TRUE(ran);
}

// A record is handed over again only once it has begun to run: twice in the
// queue, it would run once and its worker would wait for the second for ever.
TEST_F(HandOverTest, ACallHandedOverTwiceBeforeItRanIsRefused) {
  int runs = 0;
  TThread::Call call([&] { ++runs; });
  std::string refused;
  std::atomic<bool> tried{false};
  Worker worker([&](Worker& self) {
    self.HandOver(call);
    try {
      self.HandOver(call);
    } catch (const std::logic_error& error) {
      refused = error.what();
    }
    tried = true;
  });
  worker.Start();
  while (!tried) std::this_thread::yield();  // nothing runs the call meanwhile
  ASSERT_TRUE(WindowThread::RunUntil([&] { return worker.Finished(); }));
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(runs, 1);
}

struct ExitCase {
  const char* name;  // the helper's mode
};
void PrintTo(const ExitCase& mode, std::ostream* out) { *out << mode.name; }

const ExitCase ExitCases[] = {{"awaiting"}, {"waiting"}};

class ProcessExitTest : public ::testing::TestWithParam<ExitCase> {};

// exit() while a worker waits for the window's thread, which runs nothing
// any more: the worker is released and finishes, and the process ends at
// once (the helper's own exit handler checks that the worker finished).
TEST_P(ProcessExitTest, ReleasesTheWorkerAndEndsAtOnce) {
  for (int round = 0; round < 10; ++round) {
    const HelperEnd end = RunHelper({PORTGRAB_THREAD_EXIT_HELPER, GetParam().name}, 2s);
    ASSERT_TRUE(end.inTime) << "round " << round << ": still running after 2 s";
    EXPECT_EQ(end.exitCode, 3) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ProcessExitTest, ::testing::ValuesIn(ExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
