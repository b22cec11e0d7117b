#pragma once
// Targets that are not regular files, as a save might be pointed at them.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/support/files.h"

// A FIFO whose buffer the test has filled and keeps full: a blocking writer
// would wait for ever.
class FullFifo {
 public:
  explicit FullFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0666) != 0) Fail("mkfifo");
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0 || writer_ < 0) Fail("open the FIFO");
    for (;;) {
      const ssize_t written = write(writer_, "f", 1);
      if (written == 1)
        ++filled_;
      else if (errno == EAGAIN)
        break;
      else if (errno != EINTR)
        Fail("fill the FIFO");
    }
  }
  ~FullFifo() {
    close(writer_);
    close(reader_);
  }
  FullFifo(const FullFifo&) = delete;
  FullFifo& operator=(const FullFifo&) = delete;

  std::size_t Filled() const { return filled_; }
  // Everything that waits in the FIFO now.
  std::string Drain() const {
    std::string all;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(reader_, buffer, sizeof buffer);
      if (got > 0)
        all.append(buffer, static_cast<std::size_t>(got));
      else if (got < 0 && errno == EINTR)
        continue;
      else
        break;
    }
    return all;
  }

 private:
  int reader_ = -1;
  int writer_ = -1;
  std::size_t filled_ = 0;
};

// A listening Unix socket at a path; the node stays when it is closed.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) Fail("socket");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 1) != 0) Fail("bind");
  }
  ~BoundSocket() { close(fd_); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;

 private:
  int fd_;
};

inline mode_t FileType(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) Fail("lstat");
  return info.st_mode & S_IFMT;
}

inline struct stat StatOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) Fail("stat");
  return info;
}
