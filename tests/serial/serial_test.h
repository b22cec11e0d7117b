#pragma once
// A serial component on a pseudo-terminal, with the program's settings, the
// test's thread as the window's thread, and a receive handler of the test's
// own: it records each event's count and takes what waits in reads of up to
// 64 bytes until the count is 0.

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/com_port.h"
#include "tests/support/fake_serial_system.h"
#include "tests/support/pty.h"
#include "tests/support/thread_list.h"
#include "tests/support/window_thread.h"

// Whether the terminal is held in exclusive mode (TIOCEXCL).
inline bool Exclusive(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Waits until the terminal holds this many unread bytes: the pty passes what
// the master writes on to the slave asynchronously. False on timeout.
inline bool TerminalHolds(int fd, int bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= bytes) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
}

inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EComPort& error) {
    return error.what();
  }
  return "(nothing raised)";
}

class SerialTest : public ::testing::Test {
 protected:
  SerialTest() {
    port_.BaudRate = TBaudRate::br38400;
    port_.OnRxChar = [this](TObject*, int count) {
      ++raised_;
      counts_.push_back(count);
      while (port_.InputCount() > 0) {
        char chunk[64];
        received_.append(chunk, static_cast<std::size_t>(port_.Read(chunk, sizeof chunk)));
      }
    };
  }
  ~SerialTest() override { port_.OnRxChar = nullptr; }

  bool Receive(std::size_t bytes) {
    return WindowThread::RunUntil([&] { return received_.size() >= bytes; });
  }
  // The component's own descriptor of the terminal: the one that is not the
  // test's. -1 when it has none.
  int PortDescriptor() {
    for (int fd : DescriptorsOn(pty_.SlavePath())) {
      if (fd != pty_.Slave()) return fd;
    }
    return -1;
  }
  // No thread of the component is left: none that was not there before.
  bool WatcherEnded() {
    return WindowThread::RunUntil([&] {
      const std::set<std::string> now = Entries("/proc/self/task");
      return std::includes(threadsBefore_.begin(), threadsBefore_.end(), now.begin(), now.end());
    });
  }

  Pty pty_;
  FakeSerialSystem serial_{{pty_.SlavePath()}};
  ScopedSerialSystem scope_{serial_};
  WindowThread window_;
  const int descriptorsBefore_ = OpenDescriptors();
  const std::set<std::string> threadsBefore_ = ThreadsAtRest();
  TComPort port_;  // after the seam: a component takes the system calls current when it is made
  std::string received_;
  std::vector<int> counts_;
  int raised_ = 0;
};
