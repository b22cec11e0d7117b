/*
 * Forwards each call to the system function of the same purpose, leaving result and errno
 * untouched, so retrying on EINTR and finishing short writes fall to the callers. Current picks
 * the object they work through: the override if one is set, else one shared real instance.
 * OutputFile keeps that reference for its whole life, so an override has to outlive the files
 * created under it.
 */
#include "platform/fileio/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

// Null selects the real calls.
FileSystem* FileSystem::override_ = nullptr;

FileSystem& FileSystem::Current() {
  static FileSystem posix;
  return override_ != nullptr ? *override_ : posix;
}

// The mode counts only when flags hold O_CREAT or O_TMPFILE; callers that open something existing
// pass 0.
int FileSystem::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int FileSystem::Lstat(const char* path, struct stat* info) { return ::lstat(path, info); }
ssize_t FileSystem::Readlink(const char* path, char* buffer, std::size_t size) {
  return ::readlink(path, buffer, size);
}
int FileSystem::Fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
// F_SETFL replaces all the changeable flags at once: the 0 that FindSaveTarget passes clears
// O_NONBLOCK.
int FileSystem::SetStatusFlags(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
int FileSystem::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int FileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSystem::Fallocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
int FileSystem::Fstatfs(int fd, struct statfs* info) { return ::fstatfs(fd, info); }
ssize_t FileSystem::Fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int FileSystem::Fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
ssize_t FileSystem::Flistxattr(int fd, char* names, std::size_t size) { return ::flistxattr(fd, names, size); }
int FileSystem::Fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
ssize_t FileSystem::Write(int fd, const void* buffer, std::size_t length) { return ::write(fd, buffer, length); }
int FileSystem::Fsync(int fd) { return ::fsync(fd); }
int FileSystem::Close(int fd) { return ::close(fd); }
int FileSystem::Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  return ::linkat(fromFolder, from, toFolder, to, flags);
}
int FileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }
int FileSystem::Unlink(const char* path) { return ::unlink(path); }
