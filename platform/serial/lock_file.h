#pragma once
// The lock file that terminal programs take for a port (the FHS's
// /run/lock/LCK..NAME, holding the taker's process number): minicom, cu and
// others keep off a port whose lock a live process holds, and take no other
// lock that we could see.

#include <string>
#include <string_view>

class SerialSystem;

class LockFile {
 public:
  LockFile() = default;
  // Removes the lock file, if it is ours.
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock of the device node's name (ttyUSB0). A lock file that
  // names a process that has ended, or ourselves, is no obstacle and is
  // replaced. Returns 0, or EAGAIN when another live process holds the lock
  // (or a lock file is there that we cannot read).
  // Where the folder lets nobody write it (not there, read-only, another
  // user's stale lock in it) the port is taken without one, as those programs
  // would take it.
  static int Take(SerialSystem& system, std::string_view node, LockFile& lock);

  // Whether a live process other than us holds the lock of the node's name
  // (or a lock file is there that we cannot read): the check that comes
  // before anything is set on the port, which Take makes again.
  static bool HeldElsewhere(SerialSystem& system, std::string_view node);

  bool Held() const { return !path_.empty(); }

 private:
  std::string path_;  // empty: no lock file of ours
};
