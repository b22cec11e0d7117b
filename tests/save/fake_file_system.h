#pragma once
// File output's system calls for tests: the real calls, recorded, with any of
// them made to fail with a chosen errno, and writes that can be cut short.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "platform/fileio/file_system.h"

class FakeFileSystem : public FileSystem {
 public:
  struct WriteCall {
    const void* buffer;
    std::size_t length;
    bool closeOnExec;  // of the descriptor, as another program started now would see it
  };

  // Makes the next `times` calls fail with the errno (times < 0: every call).
  void FailOpen(int error, int times = -1) { open_ = {error, times}; }
  void FailWrite(int error, int times = -1) { write_ = {error, times}; }
  // The file is closed, but the call reports a failure.
  void FailClose(int error) { close_ = {error, -1}; }
  // Writes only half of what is asked, and says so.
  bool shortWrite = false;

  std::vector<std::string> opened;
  std::vector<WriteCall> writes;
  int closes = 0;
  std::set<int> openFds;

  int Open(const char* path, int flags, mode_t mode) override {
    opened.emplace_back(path);
    if (open_.Fails()) return -1;
    const int fd = FileSystem::Open(path, flags, mode);
    if (fd >= 0) openFds.insert(fd);
    return fd;
  }
  ssize_t Write(int fd, const void* buffer, std::size_t length) override {
    writes.push_back({buffer, length, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
    if (write_.Fails()) return -1;
    return FileSystem::Write(fd, buffer, shortWrite ? length / 2 : length);
  }
  int Close(int fd) override {
    ++closes;
    openFds.erase(fd);
    const int result = FileSystem::Close(fd);
    return close_.Fails() ? -1 : result;
  }

 private:
  struct Failure {
    int error = 0;
    int times = 0;
    bool Fails() {
      if (times == 0) return false;
      if (times > 0) --times;
      errno = error;
      return true;
    }
  };
  Failure open_, write_, close_;
};
