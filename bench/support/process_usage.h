#pragma once
// What the process and each of its threads used: CPU time and context
// switches, read from the kernel, for figures before and after a run.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

struct ThreadUsage {
  std::string name;
  std::int64_t cpuNs = 0;
  std::int64_t voluntarySwitches = 0;
  std::int64_t involuntarySwitches = 0;
};

struct UsageSnapshot {
  std::int64_t wallNs = 0;
  std::int64_t processCpuNs = 0;
  std::map<pid_t, ThreadUsage> threads;
};

UsageSnapshot TakeUsage();
// after - before, per thread (threads that came or went count from zero).
UsageSnapshot UsageBetween(const UsageSnapshot& before, const UsageSnapshot& after);

// A readable name: the main thread, our own benchmark threads, the toolkit's.
std::string ThreadRole(pid_t tid, const ThreadUsage& usage);

// Monotonic clock in nanoseconds.
std::int64_t NowNs();
// The calling thread's CPU time in nanoseconds.
std::int64_t ThreadCpuNs();
pid_t CurrentTid();
