// Started with standard descriptors closed: each closed one is opened on
// /dev/null before the toolkit starts, those open stay as they were, and the
// next descriptor the program opens (the display's connection) gets a
// number above 2. Each case runs in a child process of its own.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/forms/standard_descriptors.h"

namespace {

struct ClosedSet {
  const char* name;
  bool closed[3];
};
void PrintTo(const ClosedSet& set, std::ostream* out) { *out << set.name; }

const ClosedSet ClosedSets[] = {
    {"Error", {false, false, true}},        {"Input", {true, false, false}},
    {"Output", {false, true, false}},       {"All", {true, true, true}},
    {"InputAndError", {true, false, true}}, {"OutputAndError", {false, true, true}},
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// In the child: 0 when all is as it should be, else the number of the
// first check that failed.
int Check(const ClosedSet& set) {
  // Known files on 0 to 2 first, whatever the test was started with.
  int ends[2];
  if (pipe(ends) != 0 || dup2(ends[0], 0) != 0 || dup2(ends[1], 1) != 1 || dup2(ends[1], 2) != 2) return 1;
  close(ends[0]);
  close(ends[1]);
  struct stat before[3];
  for (int fd = 0; fd <= 2; ++fd) {
    if (fstat(fd, &before[fd]) != 0) return 2;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (set.closed[fd]) close(fd);
  }
  struct stat null{};
  if (stat("/dev/null", &null) != 0) return 3;

  OpenClosedStandardDescriptors();

  for (int fd = 0; fd <= 2; ++fd) {
    struct stat now{};
    if (fstat(fd, &now) != 0) return 10 + fd;
    if (!SameFile(now, set.closed[fd] ? null : before[fd])) return 20 + fd;
    const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    if (set.closed[fd] && mode != (fd == 0 ? O_RDONLY : O_WRONLY)) return 30 + fd;
  }
  // As the display's connection would be.
  const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connection <= 2) return 40;
  return 0;
}

class StandardDescriptorsTest : public ::testing::TestWithParam<ClosedSet> {};

TEST_P(StandardDescriptorsTest, ClosedOnesAreOpenedOnDevNullAndTheRestStayAsTheyWere) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(Check(GetParam()));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardDescriptorsTest, ::testing::ValuesIn(ClosedSets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
