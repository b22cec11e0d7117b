#pragma once
// The system calls of file output, behind one seam so that tests can make any
// of them fail or fall short. Each returns as its POSIX call does, errno included.

#include <sys/types.h>

#include <cstddef>

#include "platform/base/scoped_system.h"

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* buffer, std::size_t length);
  virtual int Close(int fd);

  // The calls a new output file makes: the real ones, or a test's.
  static FileSystem& Current();

 private:
  template <class> friend class ScopedSystem;
  static FileSystem* override_;
};

// Test seam: output files created while it lives use the given system.
using ScopedFileSystem = ScopedSystem<FileSystem>;
