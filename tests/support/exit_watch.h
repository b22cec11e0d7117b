#pragma once
// Starts a helper program and waits, with a deadline, for it to end: for
// tests of how a process ends while threads of it are busy.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

struct HelperEnd {
  bool inTime = false;  // ended before the deadline (else it was killed)
  int exitCode = -1;    // its exit code, -1 if a signal ended it
  std::chrono::milliseconds took{0};
};

inline HelperEnd RunHelper(const std::vector<std::string>& command, std::chrono::milliseconds deadline) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  HelperEnd end;
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return end;
  const auto start = std::chrono::steady_clock::now();
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd fd{exited, POLLIN, 0};
  end.inTime = exited >= 0 && poll(&fd, 1, static_cast<int>(deadline.count())) == 1;
  end.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!end.inTime) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (exited >= 0) close(exited);
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  return end;
}
