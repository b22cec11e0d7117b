#pragma once
// A serial component on a pseudo-terminal, with the program's settings, the
// test's thread as the window's thread, and a receive handler that drains the
// port as the program's does.

#include <dirent.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/com_port.h"
#include "tests/support/fake_serial_system.h"
#include "tests/support/pty.h"
#include "tests/support/window_thread.h"

// Entries of a /proc/self folder: open descriptors, or threads by id.
inline std::set<std::string> Entries(const char* folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder)) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}
// Less the one that reading the folder takes.
inline int OpenDescriptors() { return static_cast<int>(Entries("/proc/self/fd").size()) - 1; }
// The threads before a test starts any. One thread is started and ended
// first, since a sanitizer may add a helper thread of its own at the first
// start. A thread that has ended can stay listed for a moment after it was
// joined, so later checks wait for new threads to go, by id.
inline std::set<std::string> ThreadsAtRest() {
  std::thread([] {}).join();
  return Entries("/proc/self/task");
}

// Whether the terminal is held in exclusive mode (TIOCEXCL).
inline bool Exclusive(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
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
      do {
        if (port_.InputCount() > 0) {
          std::uint8_t byte;
          if (port_.Read(&byte, 1) == 1) received_.push_back(static_cast<char>(byte));
        }
      } while (port_.InputCount() != 0);
    };
  }
  ~SerialTest() override { port_.OnRxChar = nullptr; }

  bool Receive(std::size_t bytes) {
    return WindowThread::RunUntil([&] { return received_.size() >= bytes; });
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
