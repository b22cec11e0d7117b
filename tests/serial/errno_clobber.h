#pragma once
// While an ErrnoClobbered lives, every allocation on the calling thread
// changes errno, as a malloc that calls into the system may: an error code
// read after the message of an error was built would be this one.

#include <cerrno>

inline constexpr int ClobberedErrno = ERANGE;

class ErrnoClobbered {
 public:
  ErrnoClobbered();
  ~ErrnoClobbered();
  ErrnoClobbered(const ErrnoClobbered&) = delete;
  ErrnoClobbered& operator=(const ErrnoClobbered&) = delete;
};
