#pragma once

#include <cerrno>
#include <string>

#include "platform/base/classes.h"

// A failure of the serial component: the failed step's message, then the
// system's error number for it.
class EComPort : public Exception {
 public:
  EComPort(const std::string& message, int errorCode)
      : Exception(message + " (win error code: " + std::to_string(errorCode) + ")"), ErrorCode(errorCode) {}
  int ErrorCode;
};

// The error numbers with which a call on a device that has gone fails: an
// adapter pulled out, a UART removed, the other end of a pseudo-terminal
// closed.
inline bool DeviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }
