// Idle: the port is open and nothing arrives. For 5 seconds the program should
// make no system call and wake no thread (the offscreen platform has no
// display connection to talk to). Two windows of 5 s each: the first counts
// context switches and CPU time of every thread, untouched; the second has
// strace attached to every thread of the program and counts system calls.
//
//   portgrab_bench_idle [--seconds N]

#include <pthread.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "bench/support/bench_app.h"
#include "bench/support/child_process.h"
#include "bench/support/process_usage.h"
#include "bench/support/report.h"

namespace {

struct Quiet {
  long long switches = 0;
  double cpuMs = 0;
  UsageSnapshot used;
};

// Everything the program's threads did in the window; the observer is ours.
Quiet Observe(int seconds, pid_t observer) {
  const UsageSnapshot before = TakeUsage();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Quiet quiet;
  quiet.used = UsageBetween(before, TakeUsage());
  quiet.used.threads.erase(observer);
  for (const auto& [tid, usage] : quiet.used.threads) {
    quiet.switches += usage.voluntarySwitches + usage.involuntarySwitches;
    quiet.cpuMs += double(usage.cpuNs) / 1e6;
  }
  return quiet;
}

// strace -c over every thread but the observer; its summary, or why not.
std::string TraceSystemCalls(int seconds, pid_t observer) {
  std::vector<std::string> command{"strace", "-q", "-c", "-o", "/tmp/portgrab_bench_idle.strace"};
  for (const auto& [tid, usage] : TakeUsage().threads) {
    if (tid == observer) continue;
    command.push_back("-p");
    command.push_back(std::to_string(tid));
  }
  std::remove("/tmp/portgrab_bench_idle.strace");
  ChildProcess strace(command);
  if (!strace.Started()) return "  strace not available\n";
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  strace.Stop(SIGINT);  // detaches and writes the summary
  std::ifstream in("/tmp/portgrab_bench_idle.strace");
  std::string summary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove("/tmp/portgrab_bench_idle.strace");
  // With nothing to count, strace -c prints no table at all.
  return summary.empty() ? "  none: strace -c saw no system call of any thread\n" : summary;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = int(OptionValue(argc, argv, "--seconds", 5));
  BenchApp app;
  Quiet quiet;
  std::string trace;
  std::thread observer;
  QTimer::singleShot(300, [&] {
    observer = std::thread([&] {
      pthread_setname_np(pthread_self(), "bench-observer");
      const pid_t self = CurrentTid();
      std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up work settles
      quiet = Observe(seconds, self);
      trace = TraceSystemCalls(seconds, self);
      BenchApp::Quit();
    });
  });
  app.Run();
  observer.join();

  std::printf("Idle: port open, nothing arriving, %d s per window (nproc %u)\n", seconds,
              std::thread::hardware_concurrency());
  PrintFigure("context switches, all program threads", double(quiet.switches), "", "0", quiet.switches == 0);
  PrintFigure("CPU time, all program threads", quiet.cpuMs, "ms", "0", quiet.cpuMs < 0.05);
  PrintThreads(quiet.used);
  std::printf("  system calls under strace -c (attaching interrupts each blocked wait once):\n%s", trace.c_str());
  return 0;
}
