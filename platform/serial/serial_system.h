#pragma once
// The system calls of the serial component, behind one seam so that tests can
// make any of them fail. Each returns as its POSIX call does, errno included.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/scoped_system.h"

class TThread;

class SerialSystem {
 public:
  virtual ~SerialSystem() = default;

  // The serial device nodes, in port order: /dev/serial0, then /dev/ttyS<n>,
  // /dev/ttyAMA<n>, /dev/ttyUSB<n> and /dev/ttyACM<n>, each by number
  // (port_names.cpp).
  virtual std::vector<std::string> DeviceNodes();
  // What a path names, following links (stat(2)).
  virtual int Stat(const char* path, struct stat* status);
  // The whole of a small file of the system's (/proc, /sys, a lock file);
  // false, with errno, when it cannot be read.
  virtual bool ReadText(const char* path, std::string& text);
  // Where the processes' views are (proc(5)) and where terminal programs
  // keep their lock files (the FHS's /run/lock).
  virtual std::string ProcFolder();
  virtual std::string LockFolder();
  virtual int Open(const char* path, int flags);
  virtual int Close(int fd);
  virtual int Flock(int fd, int operation);
  virtual int Ioctl(int fd, unsigned long request, void* argument);
  virtual int TcGetAttr(int fd, termios* attributes);
  virtual int TcSetAttr(int fd, int when, const termios* attributes);
  virtual int TcFlush(int fd, int queues);
  virtual ssize_t Read(int fd, void* buffer, size_t length);
  virtual int EpollCreate(int flags);
  virtual int EpollCtl(int epoll, int operation, int fd, epoll_event* event);
  virtual int EpollWait(int epoll, epoll_event* events, int count, int timeout);
  virtual int EventFd(unsigned initial, int flags);
  virtual int EventFdRead(int fd, eventfd_t* value);
  virtual int EventFdWrite(int fd, eventfd_t value);
  // Another descriptor of the same open file, closed on exec (F_DUPFD_CLOEXEC).
  virtual int Duplicate(int fd);
  // The monotonic clock, in nanoseconds.
  virtual std::int64_t MonotonicNs();
  // Starts the watcher's thread (TThread::Start); raises std::system_error
  // when the system refuses a new thread.
  virtual void StartThread(TThread& thread);

  // The calls a new component makes: the real ones, or a test's.
  static SerialSystem& Current();

 private:
  template <class>
  friend class ScopedSystem;
  static SerialSystem* override_;
};

// Test seam: components created while it lives use the given system.
using ScopedSerialSystem = ScopedSystem<SerialSystem>;
