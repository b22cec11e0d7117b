#pragma once
// The system calls of file output, behind one seam so that tests can make any
// of them fail or fall short. Each returns as its POSIX call does, errno included.

#include <sys/types.h>

#include <cstddef>

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* buffer, std::size_t length);
  virtual int Close(int fd);

  // The calls a new output file makes: the real ones, or a test's.
  static FileSystem& Current();

 private:
  friend class ScopedFileSystem;
  static FileSystem* override_;
};

// Test seam: output files created while it lives use the given system.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& system) : previous_(FileSystem::override_) {
    FileSystem::override_ = &system;
  }
  ~ScopedFileSystem() { FileSystem::override_ = previous_; }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};
