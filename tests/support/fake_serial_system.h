#pragma once
// The serial component's system calls for tests: the port list is the test's
// (a pseudo-terminal, or nothing, never the machine's own ports), and any call
// can be made to fail with a chosen errno.

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial/serial_system.h"

enum class SysCall { Open, Flock, Ioctl, TcGetAttr, TcSetAttr, TcFlush, Read, EpollCreate, EpollWait, EventFd };

class FakeSerialSystem : public SerialSystem {
 public:
  explicit FakeSerialSystem(std::vector<std::string> nodes = {}) : nodes_(std::move(nodes)) {}

  void SetNodes(std::vector<std::string> nodes) {
    std::lock_guard lock(mutex_);
    nodes_ = std::move(nodes);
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
  // Run before each ioctl with its request and argument, on the calling
  // thread. Set it before the port opens.
  std::function<void(unsigned long request, void* argument)> OnIoctl;

  std::vector<std::string> DeviceNodes() override {
    std::lock_guard lock(mutex_);
    return nodes_;
  }
  int Open(const char* path, int flags) override {
    return Failed(SysCall::Open) ? -1 : SerialSystem::Open(path, flags);
  }
  int Flock(int fd, int operation) override {
    return Failed(SysCall::Flock) ? -1 : SerialSystem::Flock(fd, operation);
  }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    if (OnIoctl) OnIoctl(request, argument);
    return Failed(SysCall::Ioctl, request) ? -1 : SerialSystem::Ioctl(fd, request, argument);
  }
  int TcGetAttr(int fd, termios* attributes) override {
    return Failed(SysCall::TcGetAttr) ? -1 : SerialSystem::TcGetAttr(fd, attributes);
  }
  int TcSetAttr(int fd, int when, const termios* attributes) override {
    return Failed(SysCall::TcSetAttr) ? -1 : SerialSystem::TcSetAttr(fd, when, attributes);
  }
  int TcFlush(int fd, int queues) override {
    return Failed(SysCall::TcFlush) ? -1 : SerialSystem::TcFlush(fd, queues);
  }
  ssize_t Read(int fd, void* buffer, size_t length) override {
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
    return Failed(SysCall::EpollWait) ? -1 : SerialSystem::EpollWait(epoll, events, count, timeout);
  }
  int EventFd(unsigned initial, int flags) override {
    return Failed(SysCall::EventFd) ? -1 : SerialSystem::EventFd(initial, flags);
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

  std::mutex mutex_;
  std::atomic<std::size_t> bytesRead_{0};
  std::vector<std::string> nodes_;
  std::map<std::pair<SysCall, unsigned long>, Failure> failures_;
  std::map<SysCall, int> calls_;
};
