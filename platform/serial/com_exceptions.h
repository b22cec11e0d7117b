#pragma once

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
