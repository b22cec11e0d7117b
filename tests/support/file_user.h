#pragma once
// File permissions are checked for another user on this thread while a
// ScopedFileUser lives, and files it creates are that user's: as root, this
// stands for an ordinary user's rights (root's own file rights are dropped
// with its file-system user id).

#include <sys/fsuid.h>
#include <sys/types.h>

class ScopedFileUser {
 public:
  ScopedFileUser(uid_t uid, gid_t gid) : uid_(setfsuid(uid)), gid_(setfsgid(gid)) {}
  ~ScopedFileUser() {
    setfsgid(gid_);
    setfsuid(uid_);
  }
  ScopedFileUser(const ScopedFileUser&) = delete;
  ScopedFileUser& operator=(const ScopedFileUser&) = delete;

 private:
  uid_t uid_;
  gid_t gid_;
};

// The user and group that own nothing.
inline constexpr uid_t Nobody = 65534;
inline constexpr gid_t NoGroup = 65534;
