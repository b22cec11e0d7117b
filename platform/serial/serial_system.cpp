#include "platform/serial/serial_system.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/base/thread.h"

SerialSystem* SerialSystem::override_ = nullptr;

SerialSystem& SerialSystem::Current() {
  // Never destroyed: a watcher may still be making its calls while exit()
  // destroys statics.
  static SerialSystem* const posix = new SerialSystem;
  // Looked up at each call: a component that keeps the reference stays with it when override_
  // changes later.
  return override_ != nullptr ? *override_ : *posix;
}

int SerialSystem::Stat(const char* path, struct stat* status) { return ::stat(path, status); }
bool SerialSystem::ReadText(const char* path, std::string& text) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  text.clear();
  char chunk[4096];
  ssize_t moved = 0;
  while ((moved = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(moved));
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved == 0;
}
std::string SerialSystem::ProcFolder() { return "/proc"; }
std::string SerialSystem::LockFolder() { return "/run/lock"; }
int SerialSystem::Open(const char* path, int flags) { return ::open(path, flags); }
int SerialSystem::Close(int fd) { return ::close(fd); }
int SerialSystem::Flock(int fd, int operation) { return ::flock(fd, operation); }
int SerialSystem::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int SerialSystem::TcGetAttr(int fd, termios* attributes) { return ::tcgetattr(fd, attributes); }
int SerialSystem::TcSetAttr(int fd, int when, const termios* attributes) {
  return ::tcsetattr(fd, when, attributes);
}
int SerialSystem::TcFlush(int fd, int queues) { return ::tcflush(fd, queues); }
ssize_t SerialSystem::Read(int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); }
int SerialSystem::EpollCreate(int flags) { return ::epoll_create1(flags); }
int SerialSystem::EpollCtl(int epoll, int operation, int fd, epoll_event* event) {
  return ::epoll_ctl(epoll, operation, fd, event);
}
int SerialSystem::EpollWait(int epoll, epoll_event* events, int count, int timeout) {
  return ::epoll_wait(epoll, events, count, timeout);
}
int SerialSystem::EventFd(unsigned initial, int flags) { return ::eventfd(initial, flags); }
int SerialSystem::EventFdRead(int fd, eventfd_t* value) { return ::eventfd_read(fd, value); }
int SerialSystem::EventFdWrite(int fd, eventfd_t value) { return ::eventfd_write(fd, value); }
int SerialSystem::Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
std::int64_t SerialSystem::MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
void SerialSystem::StartThread(TThread& thread) { thread.Start(); }
