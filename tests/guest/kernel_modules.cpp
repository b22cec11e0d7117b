/*
 * Loads and removes kernel modules by direct system calls, turning errno into the returned text.
 */
#include "tests/guest/kernel_modules.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string LoadModule(const std::string& name) {
  std::ifstream paths("/modules/" + name);
  if (!paths) return "no /modules/" + name;
  for (std::string path; std::getline(paths, path);) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failed(path);
    const long loaded = syscall(SYS_finit_module, fd, "", 0);
    // close() may overwrite errno, which Failed reads later.
    const int error = errno;
    close(fd);
    errno = error;
    // EEXIST means already loaded, as a shared dependency may be, so the list goes on.
    if (loaded != 0 && error != EEXIST) return Failed("finit_module " + path);
  }
  return "";
}

std::string RemoveModule(const std::string& name) {
  // O_NONBLOCK makes removing a module still in use fail at once.
  return syscall(SYS_delete_module, name.c_str(), O_NONBLOCK) == 0 ? "" : Failed("delete_module " + name);
}
