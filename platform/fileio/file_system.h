#pragma once
// The system calls of file output, behind one seam so that tests can make any
// of them fail or fall short. Each returns as its POSIX call does, errno included.

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/base/scoped_system.h"

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const char* path, int flags, mode_t mode);
  virtual int Lstat(const char* path, struct stat* info);
  virtual ssize_t Readlink(const char* path, char* buffer, std::size_t size);
  virtual int Fstat(int fd, struct stat* info);
  virtual int SetStatusFlags(int fd, int flags);  // fcntl F_SETFL
  virtual int Fchown(int fd, uid_t owner, gid_t group);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Fallocate(int fd, int mode, off_t offset, off_t length);
  virtual int Fstatfs(int fd, struct statfs* info);
  virtual ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size);
  virtual int Fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
  virtual ssize_t Flistxattr(int fd, char* names, std::size_t size);
  virtual int Fremovexattr(int fd, const char* name);
  virtual ssize_t Write(int fd, const void* buffer, std::size_t length);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);

  // The calls a new output file makes: the real ones, or a test's.
  static FileSystem& Current();

 private:
  template <class>
  friend class ScopedSystem;
  static FileSystem* override_;
};

// Test seam: output files created while it lives use the given system.
using ScopedFileSystem = ScopedSystem<FileSystem>;
