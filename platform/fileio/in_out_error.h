#pragma once
// The input/output error of file output: a numeric code and the text chosen by it.

#include <string>

#include "platform/base/classes.h"

// The codes of our own; the others come from the system's error (InOutErrorCode).
inline constexpr int CloseFailedCode = 1;
inline constexpr int DiskFullCode = 101;

class EInOutError : public Exception {
 public:
  explicit EInOutError(int errorCode);
  int ErrorCode;
};

// "File not found", "Disk full", ... or "I/O error <code>" for a code without a text.
std::string InOutErrorText(int errorCode);

// The code for a system error (errno) that refused a file operation.
int InOutErrorCode(int systemError);
