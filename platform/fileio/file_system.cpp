#include "platform/fileio/file_system.h"

#include <fcntl.h>
#include <unistd.h>

FileSystem* FileSystem::override_ = nullptr;

FileSystem& FileSystem::Current() {
  static FileSystem posix;
  return override_ != nullptr ? *override_ : posix;
}

int FileSystem::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileSystem::Write(int fd, const void* buffer, std::size_t length) { return ::write(fd, buffer, length); }
int FileSystem::Close(int fd) { return ::close(fd); }
