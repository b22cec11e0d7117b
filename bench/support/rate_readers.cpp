#include "bench/support/rate_readers.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "bench/support/device_writer.h"
#include "bench/support/process_usage.h"
#include "platform/serial/hold_off.h"
#include "tests/support/pty.h"

namespace {

void MakeRaw(int fd) {
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);  // as the port is set up: bytes readable as they come, no echo
  tcsetattr(fd, TCSANOW, &raw);
}

// A process's CPU time in nanoseconds, to the nanosecond (schedstat's first field).
std::int64_t ProcessRunNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  std::int64_t ns = 0;
  in >> ns;
  return ns;
}

std::int64_t VoluntarySwitches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  std::int64_t value = 0;
  while (in >> key) {
    if (key == "voluntary_ctxt_switches:" && in >> value) return value;
  }
  return 0;
}

// Until the terminal holds nothing unread: the reader has taken every byte.
void AwaitDrained(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int waiting = 1;
  while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

RateFigures RunCat(std::uint32_t total, double bytesPerSecond) {
  Pty pty;
  MakeRaw(pty.Slave());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pty.Slave(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char cat[] = "cat";
  char* argv[] = {cat, nullptr};
  pid_t pid = -1;
  RateFigures figures;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) return figures;
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // until it waits in its first read
  const std::int64_t cpuBefore = ProcessRunNs(pid);
  const std::int64_t switchesBefore = VoluntarySwitches(pid);
  DeviceWriter writer(pty, WriterPlan{0, total, 1, bytesPerSecond, false});
  writer.Join();
  AwaitDrained(pty.Slave());
  const std::int64_t cpuNs = ProcessRunNs(pid) - cpuBefore;
  const std::int64_t switches = VoluntarySwitches(pid) - switchesBefore;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  figures.cpuPercent = double(cpuNs) / double(writer.EndNs() - writer.StartNs()) * 100;
  figures.wakeUpsPerByte = double(switches) / total;
  return figures;
}

RateFigures RunFloorReader(std::uint32_t total, double bytesPerSecond) {
  Pty pty;
  MakeRaw(pty.Slave());
  fcntl(pty.Slave(), F_SETFL, O_NONBLOCK);
  std::int64_t cpuNs = 0;
  long switches = 0;
  long reads = 0;
  std::thread reader([&] {
    pthread_setname_np(pthread_self(), "bench-floor");
    const int waiter = epoll_create1(EPOLL_CLOEXEC);
    epoll_event listen{};
    listen.events = EPOLLIN;
    epoll_ctl(waiter, EPOLL_CTL_ADD, pty.Slave(), &listen);
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const std::int64_t cpu = ThreadCpuNs();
    HoldOffPace pace;
    std::int64_t lastReadNs = NowNs();
    std::uint32_t got = 0;
    char buffer[4096];
    // Read what waits; after a read of a few bytes, sleep the hold-off and
    // read again; when nothing waits, wait for the next arrival.
    while (got < total) {
      const ssize_t n = read(pty.Slave(), buffer, sizeof buffer);
      const std::int64_t now = NowNs();
      if (n > 0) {
        got += std::uint32_t(n);
        ++reads;
        const std::int64_t holdOffNs = pace.After(std::size_t(n), now - std::exchange(lastReadNs, now));
        if (holdOffNs > 0) {
          const timespec sleep{0, long(holdOffNs)};
          nanosleep(&sleep, nullptr);
        }
        continue;
      }
      epoll_event ready{};
      epoll_wait(waiter, &ready, 1, -1);
    }
    cpuNs = ThreadCpuNs() - cpu;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    switches = after.ru_nvcsw - before.ru_nvcsw;
    close(waiter);
  });
  DeviceWriter writer(pty, WriterPlan{0, total, 1, bytesPerSecond, false});
  writer.Join();
  reader.join();
  const double wallNs = double(writer.EndNs() - writer.StartNs());
  RateFigures figures;
  figures.cpuPercent = double(cpuNs) / wallNs * 100;
  figures.wakeUpsPerByte = double(switches) / total;
  figures.reads = double(reads) / (wallNs / 1e9);
  return figures;
}
