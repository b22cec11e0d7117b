#include "platform/fileio/save_target.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <utility>

#include "platform/base/retry.h"
#include "platform/fileio/file_system.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;

std::optional<std::string> ReadLink(FileSystem& system, const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = system.Readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Whether the kernel follows the link at path, as it would for any program
// that opened the name: it refuses another user's link in a sticky folder
// that all may write (fs.protected_symlinks), say. A link that it follows to
// nothing yet is one that a save may create its file through, as O_CREAT
// would. O_PATH opens nothing but the name, so no device answers it.
bool KernelFollows(FileSystem& system, const std::string& path) {
  const int fd = RetryOnInterrupt([&] { return system.Open(path.c_str(), O_PATH | O_CLOEXEC, 0); });
  if (fd < 0) return errno == ENOENT;
  system.Close(fd);
  return true;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<SaveTarget> FindSaveTarget(FileSystem& system, std::string path) {
  if (path.empty() || path.back() == '/') return std::nullopt;
  // A link stays a link: the file it leads to is the one replaced.
  struct stat info;
  for (int links = 0;; ++links) {
    if (system.Lstat(path.c_str(), &info) != 0) {
      const int error = errno;
      if (error != ENOENT) return std::nullopt;
      return SaveTarget{std::move(path), Descriptor(), {}};
    }
    if (!S_ISLNK(info.st_mode)) break;
    if (links == MaxLinks || !KernelFollows(system, path)) return std::nullopt;
    std::optional<std::string> next = ReadLink(system, path);
    if (!next) return std::nullopt;
    path = next->front() == '/' ? std::move(*next) : FolderOf(path) + "/" + *next;
  }
  // Only files: a FIFO would swallow the capture or block the window's thread,
  // and a terminal or serial device would send it out.
  if (!S_ISREG(info.st_mode)) return std::nullopt;

  // Read-write as the file is written; O_NONBLOCK and O_NOFOLLOW for a special
  // file or link put in its place since the look, O_NOCTTY for a terminal.
  // O_CREAT, as a save creates its file: the kernel then refuses another
  // user's file in a sticky folder as it does for any program
  // (fs.protected_regular), and makes the file anew should it be gone since.
  constexpr int Flags = O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  const int fd = RetryOnInterrupt([&] { return system.Open(path.c_str(), Flags, 0666); });
  if (fd < 0) return std::nullopt;
  SaveTarget target{std::move(path), Descriptor(system, fd), {}};
  if (system.Fstat(fd, &target.info) != 0 || !S_ISREG(target.info.st_mode)) return std::nullopt;
  // Should the file be written in place, writes wait for the disk as usual.
  if (system.SetStatusFlags(fd, 0) != 0) return std::nullopt;
  return target;
}
