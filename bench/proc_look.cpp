// The look at other processes before a port is opened: the descriptors of
// every process we may look at, in /proc/PID/fd, each followed to what it is
// open on, plus the kernel's consoles. On a desktop of a few hundred
// processes it is paid once at start-up and must stay well below the delay
// that a user starts to notice. The plain reader beside it lists the same folders
// without following a descriptor: the floor of any such look. Rounds
// alternate between the two.
//
//   portgrab_bench_proc_look [--processes N] [--descriptors N] [--rounds N]

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/report.h"
#include "platform/serial/kernel_consoles.h"
#include "platform/serial/other_openers.h"
#include "platform/serial/serial_system.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Census {
  int processes = 0;
  long descriptors = 0;
};

// The plain reader: names only.
Census ListDescriptors() {
  Census census;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return census;
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    DIR* fds = opendir(("/proc/" + std::string(entry->d_name) + "/fd").c_str());
    if (fds == nullptr) continue;
    ++census.processes;
    while (const dirent* fd = readdir(fds)) census.descriptors += fd->d_name[0] != '.';
    closedir(fds);
  }
  closedir(proc);
  return census;
}

// Processes that sleep holding descriptors, as a desktop's do; they end when
// the pipe they wait on closes.
class Sleepers {
 public:
  Sleepers(int count, int descriptors) {
    int wait[2];
    if (pipe(wait) != 0) return;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(wait[1]);
        for (int d = 0; d < descriptors; ++d) open("/dev/null", O_RDONLY);
        char byte;
        [[maybe_unused]] const ssize_t ended = read(wait[0], &byte, 1);
        _exit(0);
      }
      if (pid > 0) pids_.push_back(pid);
    }
    close(wait[0]);
    release_ = wait[1];
  }
  ~Sleepers() {
    close(release_);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;

 private:
  std::vector<pid_t> pids_;
  int release_ = -1;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long wanted = OptionValue(argc, argv, "processes", 400);
  const long descriptors = OptionValue(argc, argv, "descriptors", 40);
  const long rounds = OptionValue(argc, argv, "rounds", 21);
  const Census before = ListDescriptors();
  Sleepers sleepers(static_cast<int>(std::max(0L, wanted - before.processes)), static_cast<int>(descriptors));
  const Census census = ListDescriptors();
  std::printf("proc_look: %d processes we may look at, %ld descriptors among them\n", census.processes,
              census.descriptors);

  SerialSystem& system = SerialSystem::Current();
  std::vector<double> look;
  std::vector<double> plain;
  std::size_t found = 0;
  for (long round = 0; round < rounds; ++round) {
    Clock::time_point start = Clock::now();
    found = TerminalsOpenElsewhere(system).size() + KernelConsoles(system).size();
    look.push_back(MsSince(start));
    start = Clock::now();
    ListDescriptors();
    plain.push_back(MsSince(start));
  }
  const double median = Median(look);
  // Half of the 100 ms in which a delay starts to show.
  PrintFigure("the look at start-up (median)", median, "ms", "< 50 ms", median < 50);
  PrintFigure("the first look, caches cold-ish", look.front(), "ms", "< 100 ms", look.front() < 100);
  PrintFigure("the slowest look", *std::max_element(look.begin(), look.end()), "ms");
  PrintFigure("plain reader: listing only (median)", Median(plain), "ms");
  PrintFigure("per process looked at", median * 1000 / std::max(1, census.processes), "us");
  std::printf("  (%zu character devices open elsewhere, and consoles)\n", found);
  return 0;
}
