/*
 * Reads clocks and /proc to tell how much CPU time and how many context switches the process and
 * its threads have used. TakeUsage records running totals keyed by thread id, and UsageBetween
 * subtracts two such records to give the use of one run. ThreadRole then turns an id and its
 * recorded name into a label for printing.
 */
#include "bench/support/process_usage.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <memory>
#include <string_view>

namespace {

std::int64_t ClockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Another thread's CPU clock, encoded as glibc's pthread_getcpuclockid does:
// it needs only the thread id, so it works for threads we did not create.
clockid_t ThreadCpuClock(pid_t tid) { return clockid_t((~unsigned(tid) << 3) | 6); }

// Gives an empty string when the file cannot be opened, as when the thread has just ended.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Goes through the file word by word, so unrelated fields pass by unmatched; a count that is not
// found stays as it was.
void ReadSwitches(const std::string& path, ThreadUsage& usage) {
  std::ifstream in(path);
  std::string key;
  std::int64_t value = 0;
  while (in >> key) {
    if (key == "voluntary_ctxt_switches:" && in >> value) usage.voluntarySwitches = value;
    if (key == "nonvoluntary_ctxt_switches:" && in >> value) usage.involuntarySwitches = value;
  }
}

}  // namespace

std::int64_t NowNs() { return ClockNs(CLOCK_MONOTONIC); }
std::int64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }
// The kernel's thread id, which is also the thread's directory name under /proc/self/task;
// pthread_self gives no such number.
pid_t CurrentTid() { return pid_t(syscall(SYS_gettid)); }

UsageSnapshot TakeUsage() {
  UsageSnapshot snapshot;
  std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
  if (tasks) {
    while (const dirent* entry = readdir(tasks.get())) {
      const std::string_view name = entry->d_name;
      pid_t tid = 0;
      // Skips "." and "..", which do not parse as numbers.
      if (std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc() || tid <= 0) continue;
      const std::string dir = std::string("/proc/self/task/") + entry->d_name;
      ThreadUsage usage;
      usage.name = ReadLine(dir + "/comm");
      // If the thread has ended since it was listed, the clock cannot be read and ClockNs returns
      // 0 from its zeroed timespec.
      usage.cpuNs = ClockNs(ThreadCpuClock(tid));
      ReadSwitches(dir + "/status", usage);
      snapshot.threads[tid] = usage;
    }
  }
  // Read after the threads, so it also includes the CPU time spent on collecting their figures.
  snapshot.processCpuNs = ClockNs(CLOCK_PROCESS_CPUTIME_ID);
  snapshot.wallNs = NowNs();
  return snapshot;
}

UsageSnapshot UsageBetween(const UsageSnapshot& before, const UsageSnapshot& after) {
  UsageSnapshot delta;
  delta.wallNs = after.wallNs - before.wallNs;
  delta.processCpuNs = after.processCpuNs - before.processCpuNs;
  // Goes by the threads in after: a new one keeps its full totals, while one that has ended gets
  // no entry, though its CPU time still counts in processCpuNs.
  for (const auto& [tid, now] : after.threads) {
    ThreadUsage used = now;
    if (auto then = before.threads.find(tid); then != before.threads.end()) {
      used.cpuNs -= then->second.cpuNs;
      used.voluntarySwitches -= then->second.voluntarySwitches;
      used.involuntarySwitches -= then->second.involuntarySwitches;
    }
    delta.threads[tid] = used;
  }
  return delta;
}

std::string ThreadRole(pid_t tid, const ThreadUsage& usage) {
  // The main thread's id equals the process id, so it is recognised whatever its name is.
  if (tid == getpid()) return "window thread (main)";
  if (usage.name.rfind("bench-", 0) == 0) return usage.name + " (benchmark's own)";
  if (usage.name == "serial watcher") return usage.name;
  return usage.name + " (toolkit)";
}
