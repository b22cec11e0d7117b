// The hand-over of a worker's calls to the window's thread: where they run,
// that the worker waits for them, errors travelling back, the close path
// (WaitFor while a worker is blocked in a hand-over) and the order of calls.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/thread.h"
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
  using TThread::Synchronize;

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
    return std::make_unique<Worker>([&order, id](Worker& self) { self.Synchronize([&order, id] { order.push_back(id); }); });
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

// Several busy workers: every call runs on the window's thread, never two at
// once, and each worker's calls in its own order.
TEST_F(HandOverTest, ManyWorkersCallsRunOneAtATimeAndInOrder) {
  constexpr int Workers = 4;
  constexpr int CallsEach = 300;
  std::vector<std::vector<int>> seen(Workers);
  int inside = 0;
  bool overlapped = false;
  bool offThread = false;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int w = 0; w < Workers; ++w) {
    workers.push_back(std::make_unique<Worker>([&, w](Worker& self) {
      for (int i = 0; i < CallsEach; ++i) {
        self.Synchronize([&, w, i] {
          overlapped |= ++inside != 1;
          offThread |= std::this_thread::get_id() != windowThread_;
          seen[w].push_back(i);
          --inside;
        });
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

  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(offThread);
  std::vector<int> expected(CallsEach);
  for (int i = 0; i < CallsEach; ++i) expected[i] = i;
  for (int w = 0; w < Workers; ++w) EXPECT_EQ(seen[w], expected) << "worker " << w;
}

}  // namespace
