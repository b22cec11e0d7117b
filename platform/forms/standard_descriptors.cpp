#include "platform/forms/standard_descriptors.h"

#include <fcntl.h>

#include <cerrno>

void OpenClosedStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // An open takes the lowest free number, and those below fd are open by
    // now: this one is fd. Without a /dev/null there is nothing to put there.
    open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
}
