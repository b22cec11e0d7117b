#include "platform/serial/serial_system.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

SerialSystem* SerialSystem::override_ = nullptr;

SerialSystem& SerialSystem::Current() {
  static SerialSystem posix;
  return override_ != nullptr ? *override_ : posix;
}

int SerialSystem::Open(const char* path, int flags) { return ::open(path, flags); }
int SerialSystem::Close(int fd) { return ::close(fd); }
int SerialSystem::Flock(int fd, int operation) { return ::flock(fd, operation); }
int SerialSystem::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int SerialSystem::TcGetAttr(int fd, termios* attributes) { return ::tcgetattr(fd, attributes); }
int SerialSystem::TcSetAttr(int fd, int when, const termios* attributes) { return ::tcsetattr(fd, when, attributes); }
int SerialSystem::TcFlush(int fd, int queues) { return ::tcflush(fd, queues); }
ssize_t SerialSystem::Read(int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); }
ssize_t SerialSystem::Write(int fd, const void* buffer, size_t length) { return ::write(fd, buffer, length); }
int SerialSystem::Poll(pollfd* fds, nfds_t count, int timeout) { return ::poll(fds, count, timeout); }
int SerialSystem::EventFd(unsigned initial, int flags) { return ::eventfd(initial, flags); }
