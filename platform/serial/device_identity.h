#pragma once
// Which terminal device a node or an open descriptor stands for.

#include <sys/stat.h>
#include <sys/types.h>

// A character device by its number and, for a pseudo-terminal, the devpts
// instance it belongs to: every instance (a container's, a test's mount
// namespace) counts its ptys from 0, so pts/3 of one is not pts/3 of another.
// Any node of another device (a node made with mknod in a folder of its own)
// stands for the same device.
struct DeviceIdentity {
  dev_t device = 0;
  dev_t instance = 0;  // the devpts file system for a pty, 0 for any other

  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// The identity of what stat() found; false for anything but a character device.
bool IdentityOf(const struct stat& status, DeviceIdentity& identity);
