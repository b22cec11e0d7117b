// The display's connection breaking: a write to it fails instead of killing
// the program, so that the program ends through exit() and lets its port go.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/forms/forms_fixture.h"

namespace {

using DisplayConnectionTest = FormsTest;

TEST_F(DisplayConnectionTest, AWriteToAConnectionWhosePeerIsGoneFailsAndTheProgramGoesOn) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  close(ends[1]);  // the server is gone
  const char byte = 0;
  errno = 0;
  EXPECT_EQ(write(ends[0], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[0]);
}

}  // namespace
