// The process ends through exit() while the port is open and a delivery is
// handed over that the window's thread will never run (the toolkit does so
// when the display goes away). It must end at once, with nothing of the port
// held: no lock, no exclusive mode, and the driver's queue discarded.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/serial/other_openers.h"

#include "tests/serial/serial_test.h"
#include "tests/support/exit_watch.h"

namespace {

using namespace std::chrono_literals;

TEST(ProcessExitTest, EndsAtOnceAndLetsThePortGo) {
  for (int round = 0; round < 10; ++round) {  // it used to hang in some runs only
    SCOPED_TRACE(testing::Message() << "round " << round);
    Pty pty;
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &raw), 0);
    cfmakeraw(&raw);  // a cooked terminal would hold the bytes back from reads and counts
    ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &raw), 0);
    pty.Write("waiting");
    ASSERT_TRUE(TerminalHolds(pty.Slave(), 7));
    pty.CloseSlave();  // the helper takes no port that another process has open
    const HelperEnd end = RunHelper({PORTGRAB_SERIAL_EXIT_HELPER, pty.SlavePath()}, 2s);
    ASSERT_TRUE(end.inTime) << "still running after 2 s";
    EXPECT_EQ(end.exitCode, 3);
    pty.ReopenSlave();
    EXPECT_FALSE(Exclusive(pty.Slave()));
    int waiting = -1;
    ASSERT_EQ(ioctl(pty.Slave(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 0);
    const int again = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
  }
}

// The release of a device that has gone is handed over and never run: the
// process still ends at once.
TEST(ProcessExitTest, EndsAtOnceWhenTheDeviceHasGoneAndWasNotLetGoYet) {
  Pty pty;
  // The helper inherits the master and closes it once its port is open; the
  // test's own copy goes as soon as the helper has opened the slave, which
  // the test itself lets go of first.
  const std::string master = std::to_string(pty.Master());
  ASSERT_EQ(fcntl(pty.Master(), F_SETFD, 0), 0);
  struct stat slave{};
  DeviceIdentity device;
  ASSERT_EQ(fstat(pty.Slave(), &slave), 0);
  ASSERT_TRUE(IdentityOf(slave, device));
  pty.CloseSlave();
  std::thread letGo([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto opened = [&] {
      const std::vector<DeviceIdentity> elsewhere = TerminalsOpenElsewhere(SerialSystem::Current());
      return std::find(elsewhere.begin(), elsewhere.end(), device) != elsewhere.end();
    };
    while (!opened() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    pty.CloseMaster();
  });
  const HelperEnd end = RunHelper({PORTGRAB_SERIAL_EXIT_HELPER, pty.SlavePath(), "hang-up", master}, 5s);
  letGo.join();
  ASSERT_TRUE(end.inTime) << "still running after 5 s";
  EXPECT_EQ(end.exitCode, 3);
}

}  // namespace
