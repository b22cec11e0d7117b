/*
 * Loads and removes the gadget's module, and plays its device end from a forked process. The two
 * sides share one mapped block: the process reports its counts, error and end of writing there,
 * and the parent sets stop. Finish() ends and reaps the process, and the destructor calls it
 * before giving up the block.
 */
#include "tests/guest/gadget.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "tests/guest/guest_host.h"
#include "tests/guest/kernel_modules.h"

namespace {

// A byte takes 10 bits on the line with its start and stop bits: 38,400 / 10 = 3,840.
constexpr std::size_t Rate = 3840;  // bytes a second at 38,400 baud, 8N1

bool AwaitFile(const char* path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (access(path, F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

double Seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

std::string PlugGadget() {
  if (const std::string failed = LoadModule("g_serial"); !failed.empty()) return failed;
  return AwaitFile(GadgetDeviceNode, std::chrono::seconds(20)) ? "" : std::string("no ") + GadgetDeviceNode;
}

std::string UnplugGadget() { return RemoveModule("g_serial"); }

// Shared with the process, which only writes it.
struct GadgetSender::Shared {
  std::atomic<std::size_t> written{0};
  std::atomic<std::size_t> heard{0};
  std::atomic<bool> done{false};
  std::atomic<int> error{0};
  // The one field that goes the other way: the parent sets it and the process reads it.
  std::atomic<bool> stop{false};
};

GadgetSender::GadgetSender(std::size_t count, unsigned seed, bool paced) {
  // MAP_SHARED makes the process's counts visible to the parent; after a fork, ordinary memory
  // would be a separate copy.
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error("mmap");
  shared_ = new (memory) Shared;
  // Built before the fork, as allocating in the process could wait for a lock held by a thread
  // that no longer exists there.
  const std::string data = Pattern(seed, count);
  pid_ = fork();
  if (pid_ != 0) return;
  // The process: only system calls from here on (the test's threads are gone).
  Shared& shared = *shared_;
  const int fd = open(GadgetDeviceNode, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios line{};
  if (fd < 0 || tcgetattr(fd, &line) != 0 || (cfmakeraw(&line), tcsetattr(fd, TCSANOW, &line)) != 0) {
    // The error is stored before done, so whoever sees done finds the error already set.
    shared.error = errno;
    shared.done = true;
    _exit(1);
  }
  const double start = Seconds();
  std::size_t written = 0;
  // When paced, the bytes due grow with the time: 1 at the start, 1,921 after half a second, at
  // most count. A write may take fewer bytes than asked, so only those moved are counted.
  while (written < count) {
    const std::size_t due =
        paced ? std::min(count, static_cast<std::size_t>((Seconds() - start) * Rate) + 1) : count;
    if (due <= written) {
      usleep(2000);
      continue;
    }
    const ssize_t moved = write(fd, data.data() + written, std::min<std::size_t>(due - written, 4096));
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) {
      shared.error = errno;
      break;
    }
    written += static_cast<std::size_t>(moved);
    shared.written = written;
  }
  shared.done = true;
  while (!shared.stop) {
    // The 20 ms timeout lets the loop notice stop even when nothing arrives.
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 20) < 0 && errno != EINTR) break;
    if ((wait.revents & (POLLHUP | POLLERR)) != 0) break;
    if ((wait.revents & POLLIN) == 0) continue;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    shared.heard += static_cast<std::size_t>(got);
  }
  close(fd);
  _exit(0);
}

GadgetSender::~GadgetSender() {
  Finish();
  shared_->~Shared();
  munmap(shared_, sizeof(Shared));
}

std::size_t GadgetSender::Written() const { return shared_->written; }
bool GadgetSender::Done() const { return shared_->done; }
int GadgetSender::Error() const { return shared_->error; }

std::size_t GadgetSender::Finish() {
  // A later call skips this, as pid_ is then -1, and returns the same count.
  if (pid_ > 0) {
    shared_->stop = true;
    // A write that the other side never takes blocks for good: end it.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    pollfd wait{ended, POLLIN, 0};
    // The descriptor becomes readable when the process ends. After five seconds, or without a
    // descriptor, the process is killed so that waitpid can return.
    if (ended < 0 || poll(&wait, 1, 5000) != 1) kill(pid_, SIGKILL);
    if (ended >= 0) close(ended);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return shared_->heard;
}
