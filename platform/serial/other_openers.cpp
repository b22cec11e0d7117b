#include "platform/serial/other_openers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/serial/serial_system.h"

namespace {

struct DirCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};
using Folder = std::unique_ptr<DIR, DirCloser>;

Folder OpenFolder(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Folder folder(fdopendir(fd));
  if (!folder) close(fd);
  return folder;
}

bool IsProcessName(const char* name) {
  return *name != '\0' && std::all_of(name, name + std::char_traits<char>::length(name),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// What a process's descriptors are open on; nothing for a process that we
// may not look at or that has gone.
void AddDevicesOf(int processes, const char* process, std::vector<DeviceIdentity>& devices) {
  const Folder descriptors = OpenFolder(processes, (std::string(process) + "/fd").c_str());
  if (!descriptors) return;
  const int folder = dirfd(descriptors.get());
  while (const dirent* entry = readdir(descriptors.get())) {
    // Following the link reaches the open file itself, in whatever mount
    // namespace it was opened. Only what the kernel has at hand: a file on
    // an NFS server or a FUSE file system that no longer answers would hold
    // a plain stat() for good. Terminals are local, and their numbers always
    // at hand.
    struct statx found{};
    if (!IsProcessName(entry->d_name) ||
        statx(folder, entry->d_name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &found) != 0)
      continue;
    struct stat status{};
    status.st_mode = found.stx_mode;
    status.st_rdev = makedev(found.stx_rdev_major, found.stx_rdev_minor);
    status.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
    DeviceIdentity identity;
    if (IdentityOf(status, identity)) devices.push_back(identity);
  }
}

}  // namespace

std::vector<DeviceIdentity> TerminalsOpenElsewhere(SerialSystem& system) {
  std::vector<DeviceIdentity> devices;
  const std::string proc = system.ProcFolder();
  const Folder processes = OpenFolder(AT_FDCWD, proc.c_str());
  if (!processes) return devices;
  // Our own number as this /proc counts it, which in a pid namespace of our
  // own is not getpid()'s.
  char self[32] = {};
  const ssize_t length = readlinkat(dirfd(processes.get()), "self", self, sizeof self - 1);
  const std::string own =
      length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::to_string(getpid());
  while (const dirent* entry = readdir(processes.get())) {
    if (IsProcessName(entry->d_name) && own != entry->d_name)
      AddDevicesOf(dirfd(processes.get()), entry->d_name, devices);
  }
  return devices;
}
