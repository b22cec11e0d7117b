// The codes of the input/output error and their texts: what a failed save
// reports for each reason the system gives.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fileio/in_out_error.h"

TEST(InOutError, EachSystemErrorHasTheCodeOfItsCauseAndThatCodesText) {
  const struct {
    int error;
    int code;
    const char* text;
  } cases[] = {
      {ENOENT, 2, "File not found"},
      {ENAMETOOLONG, 3, "Invalid filename"},
      {EINVAL, 3, "Invalid filename"},
      {EMFILE, 4, "Too many open files"},
      {ENFILE, 4, "Too many open files"},
      {EACCES, 5, "File access denied"},
      {EPERM, 5, "File access denied"},
      {EROFS, 5, "File access denied"},
      {ENOSPC, DiskFullCode, "Disk full"},
      {EDQUOT, DiskFullCode, "Disk full"},
      // Not in the table: the code says which system error it was and
      // never reads as one of the table's causes.
      {EIO, 1005, "I/O error 1005"},
      {EFBIG, 1027, "I/O error 1027"},
      {EBADF, 1009, "I/O error 1009"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strerrorname_np(c.error));
    EXPECT_EQ(InOutErrorCode(c.error), c.code);
    const EInOutError error(InOutErrorCode(c.error));
    EXPECT_EQ(error.ErrorCode, c.code);
    EXPECT_EQ(error.Message, c.text);
  }
}
