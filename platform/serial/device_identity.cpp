#include "platform/serial/device_identity.h"

#include <linux/major.h>
#include <sys/sysmacros.h>

namespace {

// The numbers of Unix 98 pty slaves (Documentation/admin-guide/devices.txt).
constexpr unsigned PtySlaveMajors = 8;

bool IsPtySlave(dev_t device) {
  const unsigned number = major(device);
  return number >= UNIX98_PTY_SLAVE_MAJOR && number < UNIX98_PTY_SLAVE_MAJOR + PtySlaveMajors;
}

}  // namespace

bool IdentityOf(const struct stat& status, DeviceIdentity& identity) {
  if (!S_ISCHR(status.st_mode)) return false;
  identity.device = status.st_rdev;
  identity.instance = IsPtySlave(status.st_rdev) ? status.st_dev : 0;
  return true;
}
