#pragma once
// File output's system calls for tests: the real calls, recorded, with any of
// them made to fail with a chosen errno, and writes that can be cut short.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/fileio/file_system.h"

class FakeFileSystem : public FileSystem {
 public:
  struct OpenCall {
    std::string path;
    int flags;
  };
  struct WriteCall {
    const void* buffer;
    std::size_t length;
    bool closeOnExec;  // of the descriptor, as another program started now would see it
    bool regularFile;  // what the descriptor is open on
  };

  // Makes the next `times` calls fail with the errno (times < 0: every call).
  void FailOpen(int error, int times = -1) { open_ = {error, times}; }
  // Opens of an unnamed new file (O_TMPFILE) only.
  void FailUnnamedOpen(int error) { unnamedOpen_ = {error, -1}; }
  void FailWrite(int error, int times = -1) { write_ = {error, times}; }
  void FailFsync(int error) { fsync_ = {error, -1}; }
  // Flushes of a folder only.
  void FailFolderFsync(int error) { folderFsync_ = {error, -1}; }
  void FailRename(int error) { rename_ = {error, -1}; }
  void FailLinkat(int error, int times = -1) { linkat_ = {error, times}; }
  void FailFchmod(int error) { fchmod_ = {error, -1}; }
  void FailFallocate(int error) { fallocate_ = {error, -1}; }
  void FailFsetxattr(int error) { fsetxattr_ = {error, -1}; }
  // The file is closed, but the call reports a failure.
  void FailClose(int error) { close_ = {error, -1}; }
  // The next writes take at most this many bytes each, and say so; 0 is a
  // write that makes no progress.
  std::deque<std::size_t> writeLimits;

  std::vector<OpenCall> opened;
  std::vector<WriteCall> writes;
  std::set<int> openFds;

  int Open(const char* path, int flags, mode_t mode) override {
    opened.push_back({path, flags});
    if (open_.Fails()) return -1;
    if ((flags & O_TMPFILE) == O_TMPFILE && unnamedOpen_.Fails()) return -1;
    const int fd = FileSystem::Open(path, flags, mode);
    if (fd >= 0) openFds.insert(fd);
    return fd;
  }
  ssize_t Write(int fd, const void* buffer, std::size_t length) override {
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    writes.push_back({buffer, length, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, regular});
    if (write_.Fails()) return -1;
    if (!writeLimits.empty()) {
      const std::size_t limit = writeLimits.front();
      writeLimits.pop_front();
      if (limit < length) length = limit;
    }
    return FileSystem::Write(fd, buffer, length);
  }
  int Fsync(int fd) override {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && folderFsync_.Fails()) return -1;
    return fsync_.Fails() ? -1 : FileSystem::Fsync(fd);
  }
  int Fchmod(int fd, mode_t mode) override { return fchmod_.Fails() ? -1 : FileSystem::Fchmod(fd, mode); }
  int Fallocate(int fd, int mode, off_t offset, off_t length) override {
    return fallocate_.Fails() ? -1 : FileSystem::Fallocate(fd, mode, offset, length);
  }
  int Fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
    return fsetxattr_.Fails() ? -1 : FileSystem::Fsetxattr(fd, name, value, size, flags);
  }
  int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
    return linkat_.Fails() ? -1 : FileSystem::Linkat(fromFolder, from, toFolder, to, flags);
  }
  int Rename(const char* from, const char* to) override {
    return rename_.Fails() ? -1 : FileSystem::Rename(from, to);
  }
  int Close(int fd) override {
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
  Failure open_, unnamedOpen_, write_, fsync_, folderFsync_, rename_, linkat_, fchmod_, fallocate_, fsetxattr_,
      close_;
};
