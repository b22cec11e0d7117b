#include "platform/fileio/in_out_error.h"

#include <cerrno>

EInOutError::EInOutError(int errorCode) : Exception(InOutErrorText(errorCode)), ErrorCode(errorCode) {}

std::string InOutErrorText(int errorCode) {
  switch (errorCode) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case DiskFullCode:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(errorCode);
  }
}

int InOutErrorCode(int systemError) {
  switch (systemError) {
    case ENOENT:
      return 2;
    case ENAMETOOLONG:
    case EINVAL:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
      return 5;
    case ENOSPC:
    case EDQUOT:
      return DiskFullCode;
    // Any other errno becomes 1000 plus its number: never a code that has a text
    // of its own (those are all below 1000), so no text misstates the cause -
    // EIO, errno 5, reads "I/O error 1005", not "File access denied", and a
    // file-size limit (EFBIG) "I/O error 1027", not "Disk full" - and the
    // system's reason can still be read off the number.
    default:
      return 1000 + systemError;
  }
}
