#pragma once
// The serial component's system calls for tests: the port list is the test's
// (a pseudo-terminal, or nothing, never the machine's own ports), and any call
// can be made to fail with a chosen errno.

#include <linux/serial.h>
#include <linux/tty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/serial/serial_system.h"

enum class SysCall {
  Open,
  Flock,
  Ioctl,
  TcGetAttr,
  TcSetAttr,
  TcFlush,
  Read,
  EpollCreate,
  EpollWait,
  EventFd,
  StartThread,  // fails as std::thread does: std::system_error with the errno
};

class FakeSerialSystem : public SerialSystem {
 public:
  explicit FakeSerialSystem(std::vector<std::string> nodes = {}) : nodes_(std::move(nodes)) {}

  void SetNodes(std::vector<std::string> nodes) {
    std::lock_guard lock(mutex_);
    nodes_ = std::move(nodes);
  }
  // A device node of the test: opening `node` opens `behind` (nothing: the
  // node went between listing and opening, and open and stat fail with
  // ENOENT), TIOCGSERIAL on it reports the UART type, or fails with ENOTTY
  // without one, and TIOCGETD reports the line discipline.
  void StandIn(std::string node, std::string behind, std::optional<int> uartType, int discipline = N_TTY) {
    std::lock_guard lock(mutex_);
    standIns_[node] = StandInNode{node, std::move(behind), uartType, discipline};
  }
  // A file of the system's (/proc/consoles) that reads as the text; nullopt:
  // one that cannot be read (ENOENT).
  void StandInFile(std::string path, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    files_[std::move(path)] = std::move(text);
  }
  // Where the lock files go: by default a folder that is not there, so that
  // no test writes to the machine's own.
  void SetLockFolder(std::string folder) {
    std::lock_guard lock(mutex_);
    lockFolder_ = std::move(folder);
  }
  // The stand-in nodes opened so far, in order.
  std::vector<std::string> Opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // The calls made on descriptors of a stand-in node, in order: "open",
  // "close", "flock", "tcgetattr", "tcsetattr", "tcflush", "read", and
  // "ioctl NAME" (TIOCGETD, TIOCGSERIAL, TIOCEXCL, TIOCMBIC, ... or the number).
  std::vector<std::string> CallsOn(const std::string& node) {
    std::lock_guard lock(mutex_);
    return callsOn_[node];
  }
  // Descriptors of stand-in nodes that are open now.
  std::size_t StandInsOpen() {
    std::lock_guard lock(mutex_);
    return openStandIns_.size();
  }
  // Makes the call fail with the errno from now on; for Ioctl, only the given
  // request. skip: let that many calls succeed first.
  void Fail(SysCall call, int error, unsigned long request = 0, int skip = 0) {
    std::lock_guard lock(mutex_);
    failures_[{call, request}] = Failure{error, skip};
  }
  void Heal(SysCall call, unsigned long request = 0) {
    std::lock_guard lock(mutex_);
    failures_.erase({call, request});
  }
  // Bytes the reads have taken from the device.
  std::size_t BytesRead() const { return bytesRead_.load(); }
  int Calls(SysCall call) {
    std::lock_guard lock(mutex_);
    return calls_[call];
  }
  // Run before each read, on the reading thread: lets a test act while the
  // receive handler runs (a burst that arrives meanwhile). Set it before the
  // port opens.
  std::function<void()> OnRead;
  // Run after each successful tcgetattr, on the calling thread: lets a test
  // play a driver that did not take a setting. Set it before the port opens.
  std::function<void(termios& attributes)> OnTcGetAttr;
  // Run before each ioctl with its request and argument, on the calling
  // thread. Set it before the port opens.
  std::function<void(unsigned long request, void* argument)> OnIoctl;
  // When set, each reading of the clock comes this much later than the one
  // before: a thread that loses the processor that long between any two looks.
  std::atomic<std::int64_t> ClockStepNs{0};

  std::vector<std::string> DeviceNodes() override {
    std::lock_guard lock(mutex_);
    return nodes_;
  }
  int Stat(const char* path, struct stat* status) override {
    std::unique_lock lock(mutex_);
    const auto standIn = standIns_.find(path);
    if (standIn == standIns_.end()) {
      lock.unlock();
      return SerialSystem::Stat(path, status);
    }
    if (standIn->second.behind.empty()) {
      errno = ENOENT;
      return -1;
    }
    return SerialSystem::Stat(standIn->second.behind.c_str(), status);
  }
  bool ReadText(const char* path, std::string& text) override {
    std::unique_lock lock(mutex_);
    const auto file = files_.find(path);
    if (file == files_.end()) {
      lock.unlock();
      return SerialSystem::ReadText(path, text);
    }
    if (!file->second) {
      errno = ENOENT;
      return false;
    }
    text = *file->second;
    return true;
  }
  std::string LockFolder() override {
    std::lock_guard lock(mutex_);
    return lockFolder_;
  }
  int Open(const char* path, int flags) override {
    if (Failed(SysCall::Open)) return -1;
    std::unique_lock lock(mutex_);
    const auto standIn = standIns_.find(path);
    if (standIn == standIns_.end()) {
      lock.unlock();
      return SerialSystem::Open(path, flags);
    }
    opened_.push_back(path);
    callsOn_[path].push_back("open");
    if (standIn->second.behind.empty()) {
      errno = ENOENT;
      return -1;
    }
    const int fd = SerialSystem::Open(standIn->second.behind.c_str(), flags);
    if (fd >= 0) openStandIns_[fd] = standIn->second;
    return fd;
  }
  int Close(int fd) override {
    Record(fd, "close");
    {
      std::lock_guard lock(mutex_);
      openStandIns_.erase(fd);
    }
    return SerialSystem::Close(fd);
  }
  int Flock(int fd, int operation) override {
    Record(fd, "flock");
    return Failed(SysCall::Flock) ? -1 : SerialSystem::Flock(fd, operation);
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    if (OnIoctl) OnIoctl(request, argument);
    Record(fd, "ioctl", request);
    std::optional<StandInNode> standIn;
    {
      std::lock_guard lock(mutex_);
      const auto found = openStandIns_.find(fd);
      if (found != openStandIns_.end()) standIn = found->second;
    }
    if (standIn && request == TIOCGSERIAL) {
      if (!standIn->uartType) {
        errno = ENOTTY;
        return -1;
      }
      *static_cast<serial_struct*>(argument) = serial_struct{};
      static_cast<serial_struct*>(argument)->type = *standIn->uartType;
      return 0;
    }
    if (Failed(SysCall::Ioctl, request)) return -1;
    if (standIn && request == TIOCGETD && standIn->discipline != N_TTY) {
      *static_cast<int*>(argument) = standIn->discipline;
      return 0;
    }
    return SerialSystem::Ioctl(fd, request, argument);
  }
  int TcGetAttr(int fd, termios* attributes) override {
    Record(fd, "tcgetattr");
    if (Failed(SysCall::TcGetAttr) || SerialSystem::TcGetAttr(fd, attributes) != 0) return -1;
    if (OnTcGetAttr) OnTcGetAttr(*attributes);
    return 0;
  }
  int TcSetAttr(int fd, int when, const termios* attributes) override {
    Record(fd, "tcsetattr");
    return Failed(SysCall::TcSetAttr) ? -1 : SerialSystem::TcSetAttr(fd, when, attributes);
  }
  int TcFlush(int fd, int queues) override {
    Record(fd, "tcflush");
    return Failed(SysCall::TcFlush) ? -1 : SerialSystem::TcFlush(fd, queues);
  }
  ssize_t Read(int fd, void* buffer, size_t length) override {
    Record(fd, "read");
    if (OnRead) OnRead();
    if (Failed(SysCall::Read)) return -1;
    const ssize_t moved = SerialSystem::Read(fd, buffer, length);
    if (moved > 0) bytesRead_.fetch_add(static_cast<std::size_t>(moved));
    return moved;
  }
  int EpollCreate(int flags) override {
    return Failed(SysCall::EpollCreate) ? -1 : SerialSystem::EpollCreate(flags);
  }
  int EpollWait(int epoll, epoll_event* events, int count, int timeout) override {
    if (Failed(SysCall::EpollWait)) return -1;
    return SerialSystem::EpollWait(epoll, events, count, timeout);
  }
  int EventFd(unsigned initial, int flags) override {
    return Failed(SysCall::EventFd) ? -1 : SerialSystem::EventFd(initial, flags);
  }
  void StartThread(TThread& thread) override {
    if (Failed(SysCall::StartThread)) throw std::system_error(errno, std::generic_category(), "thread");
    SerialSystem::StartThread(thread);
  }
  std::int64_t MonotonicNs() override {
    const std::int64_t step = ClockStepNs.load();
    return step == 0 ? SerialSystem::MonotonicNs() : clock_.fetch_add(step) + step;
  }

 private:
  struct Failure {
    int error;
    int skip;
  };
  bool Failed(SysCall call, unsigned long request = 0) {
    std::lock_guard lock(mutex_);
    ++calls_[call];
    auto found = failures_.find({call, request});
    if (found == failures_.end()) return false;
    if (found->second.skip > 0) {
      --found->second.skip;
      return false;
    }
    errno = found->second.error;
    return true;
  }

  struct StandInNode {
    std::string node;
    std::string behind;
    std::optional<int> uartType;
    int discipline;
  };
  // A switch, not a table: a watcher may still make its calls while exit()
  // destroys statics.
  static std::string IoctlName(unsigned long request) {
    switch (request) {
      case TIOCGETD:
        return "TIOCGETD";
      case TIOCGSERIAL:
        return "TIOCGSERIAL";
      case TIOCEXCL:
        return "TIOCEXCL";
      case TIOCNXCL:
        return "TIOCNXCL";
      case TIOCMBIC:
        return "TIOCMBIC";
      case TIOCMBIS:
        return "TIOCMBIS";
      case TIOCMGET:
        return "TIOCMGET";
      case TIOCMSET:
        return "TIOCMSET";
      case FIONREAD:
        return "FIONREAD";
      default:
        return std::to_string(request);
    }
  }
  // Notes a call on a descriptor of a stand-in node.
  void Record(int fd, const char* call, unsigned long request = 0) {
    std::lock_guard lock(mutex_);
    const auto standIn = openStandIns_.find(fd);
    if (standIn == openStandIns_.end()) return;
    callsOn_[standIn->second.node].push_back(request == 0 ? call : std::string(call) + " " + IoctlName(request));
  }

  std::mutex mutex_;
  std::atomic<std::size_t> bytesRead_{0};
  std::atomic<std::int64_t> clock_{0};
  std::vector<std::string> nodes_;
  std::map<std::pair<SysCall, unsigned long>, Failure> failures_;
  std::map<SysCall, int> calls_;
  std::map<std::string, StandInNode> standIns_;
  std::vector<std::string> opened_;
  std::map<int, StandInNode> openStandIns_;
  std::map<std::string, std::vector<std::string>> callsOn_;
  std::map<std::string, std::optional<std::string>> files_;
  std::string lockFolder_ = "/nonexistent/portgrab-test-locks";
};
