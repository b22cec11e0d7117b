#pragma once
// A private desktop for a benchmark that needs a real display and a screen
// reader's buses: Xvfb, a session bus, and the accessibility bus that the
// session bus starts on demand (with the AT-SPI registry on it), and a home of
// its own. The process's environment points at them while the object lives;
// everything it started is ended when it goes.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// A program started beside the benchmark with its output readable line by
// line; killed and reaped when the object goes.
class Spawned {
 public:
  // outputFd: the child's descriptor that the pipe is given as (1 for stdout).
  explicit Spawned(const std::vector<std::string>& command, int outputFd = 1);
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t Pid() const { return pid_; }
  // The next line of its output without the newline; empty at its end or
  // after timeoutMs.
  std::string ReadLine(int timeoutMs);
  // Closes its stdin, if it has one of ours: a reader ends on that.
  void CloseInput();
  // Waits up to timeoutMs for it to end by itself; true when it did.
  bool WaitEnd(int timeoutMs);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  std::string buffer_;
};

class PrivateDesktop {
 public:
  PrivateDesktop();  // throws std::runtime_error when a part does not start
  ~PrivateDesktop();

  const std::string& AccessibilityBus() const { return accessibilityBus_; }
  // The bus daemon of the accessibility bus, whose CPU time the events cost.
  pid_t AccessibilityBusDaemon() const { return accessibilityDaemon_; }

 private:
  std::string folder_;
  std::unique_ptr<Spawned> xserver_;
  std::unique_ptr<Spawned> sessionBus_;
  std::string accessibilityBus_;
  pid_t accessibilityDaemon_ = -1;
  std::vector<pid_t> started_;  // by the session bus on our behalf
};

// CPU time of a process (all its threads), in nanoseconds; -1 when gone.
long long ProcessCpuNs(pid_t pid);
