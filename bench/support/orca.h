#pragma once
// Debian's Orca on a private desktop, as a screen reader's user runs it: its
// settings in the desktop's home, speech through speech-dispatcher and
// espeak-ng into libao's null device (the desktop has no sound), and no debug
// log, so that what it costs is what it costs a user. It runs in a PID
// namespace of its own, since it refuses to start beside another Orca of the
// same user, and is never started with --replace, which would kill that one.

#include <sys/types.h>

#include <memory>
#include <string>

class PrivateDesktop;
class Spawned;

class Orca {
 public:
  // Starts Orca and waits until it listens for name changes; throws
  // std::runtime_error when it does not.
  explicit Orca(const PrivateDesktop& desktop);
  ~Orca();
  Orca(const Orca&) = delete;
  Orca& operator=(const Orca&) = delete;

  // Orca's own process, for its CPU time.
  pid_t Pid() const { return pid_; }
  // Ends Orca as the desktop does (SIGTERM) and waits until the registry no
  // longer lists its listeners.
  void Quit();

 private:
  const PrivateDesktop& desktop_;
  std::unique_ptr<Spawned> unshare_;
  pid_t pid_ = -1;
};

// Whether the accessibility registry lists anyone who hears name changes.
bool NameChangesListened(const std::string& accessibilityBus);
