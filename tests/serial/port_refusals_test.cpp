// A port that another program is using is not taken: one that another
// process has open, one whose lock file (/run/lock/LCK..NAME) a live process
// holds. While the component holds a port it holds that lock file itself, and
// it goes whichever way the port is let go.

#include <fcntl.h>
#include <linux/serial_core.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/serial/device_identity.h"
#include "platform/serial/other_openers.h"
#include "tests/serial/serial_test.h"

namespace {

// Another process, which lives until the object goes, after it has done what
// it is given in the child. The child makes only async-signal-safe calls.
class OtherProcess {
 public:
  explicit OtherProcess(const std::function<bool()>& inChild = [] { return true; }) {
    int ready[2];
    int stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Nothing of the test's: its own pty's descriptors would make it an opener.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1] && fd != stop[0]) close(fd);
      }
      const char answer = inChild() ? 'y' : 'n';
      [[maybe_unused]] const ssize_t told = write(ready[1], &answer, 1);
      char byte;
      [[maybe_unused]] const ssize_t stopped = read(stop[0], &byte, 1);
      _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    char answer = 'n';
    ready_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~OtherProcess() {
    if (stop_ >= 0) close(stop_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ready_ = false;
};

// The number of a process that has ended.
pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string FhsLock(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::optional<std::string> FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What the lock file holds before the component opens the port.
enum class Lock { None, LiveProcess, LiveWithItsName, EndedProcess, Ours, Garbage, OldBinaryLive };

struct RefusalCase {
  const char* name;
  bool openedElsewhere;
  Lock lock;
  const char* outcome;  // the error text, or nullptr for a port taken
};

const RefusalCase RefusalCases[] = {
    {"NothingInTheWay", false, Lock::None, nullptr},
    {"AnotherProcessHasItOpen", true, Lock::None, "Unable to open com port (win error code: 16)"},
    {"ALiveProcessHoldsTheLock", false, Lock::LiveProcess, "Unable to open com port (win error code: 11)"},
    {"ALockOfALiveProgramWithItsNameAfterTheNumber", false, Lock::LiveWithItsName,
     "Unable to open com port (win error code: 11)"},
    {"AnOldBinaryLockOfALiveProcess", false, Lock::OldBinaryLive, "Unable to open com port (win error code: 11)"},
    {"ALockLeftByAProcessThatEnded", false, Lock::EndedProcess, nullptr},
    {"ALockOfOurOwnNumber", false, Lock::Ours, nullptr},
    {"ALockNamingNoProcess", false, Lock::Garbage, nullptr},
    {"OpenElsewhereAndLocked", true, Lock::LiveProcess, "Unable to open com port (win error code: 16)"},
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// COM1 is a UART (a pty standing in for /dev/ttyS0); the lock files go to a
// folder of the test's.
class PortRefusalTest : public ::testing::TestWithParam<RefusalCase> {
 protected:
  PortRefusalTest() {
    char folder[] = "/tmp/portgrab-locks-XXXXXX";
    if (mkdtemp(folder) != nullptr) locks_ = folder;
    serial_.StandIn("/dev/ttyS0", pty_.SlavePath(), PORT_16550A);
    serial_.SetLockFolder(locks_);
    port_.BaudRate = TBaudRate::br38400;
  }
  ~PortRefusalTest() override { std::filesystem::remove_all(locks_); }

  std::string LockPath() const { return locks_ + "/LCK..ttyS0"; }
  void WriteLock(const std::string& text) const { std::ofstream(LockPath(), std::ios::binary) << text; }
  bool SettingsTouched() {
    const std::vector<std::string> calls = serial_.CallsOn("/dev/ttyS0");
    return std::count(calls.begin(), calls.end(), "tcsetattr") != 0;
  }

  Pty pty_;
  std::string locks_;
  FakeSerialSystem serial_{{"/dev/ttyS0"}};
  ScopedSerialSystem scope_{serial_};
  WindowThread window_;
  TComPort port_;
};

TEST_P(PortRefusalTest, TakesOnlyAPortNobodyElseUses) {
  const RefusalCase& refusal = GetParam();
  ASSERT_FALSE(locks_.empty());
  std::optional<OtherProcess> opener;
  if (refusal.openedElsewhere) {
    const std::string node = pty_.SlavePath();
    opener.emplace([&] { return open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0; });
    ASSERT_TRUE(opener->Ready());
  }
  OtherProcess holder;
  switch (refusal.lock) {
    case Lock::None:
      break;
    case Lock::LiveProcess:
      WriteLock(FhsLock(holder.Pid()));
      break;
    case Lock::LiveWithItsName: {  // as minicom writes it
      std::string text = FhsLock(holder.Pid());
      text.insert(text.size() - 1, " minicom root");
      WriteLock(text);
      break;
    }
    case Lock::EndedProcess:
      WriteLock(FhsLock(EndedProcess()));
      break;
    case Lock::Ours:
      WriteLock(FhsLock(getpid()));
      break;
    case Lock::Garbage:
      WriteLock("not a number\n");
      break;
    case Lock::OldBinaryLive: {
      const int pid = holder.Pid();
      WriteLock(std::string(reinterpret_cast<const char*>(&pid), sizeof pid));
      break;
    }
  }
  const std::optional<std::string> lockBefore = FileText(LockPath());
  const std::string message = MessageOf([&] { port_.Open(); });
  if (refusal.outcome != nullptr) {
    EXPECT_EQ(message, refusal.outcome);
    EXPECT_FALSE(SettingsTouched()) << "the other program's port was set up";
    EXPECT_EQ(serial_.StandInsOpen(), 0u);
    EXPECT_EQ(FileText(LockPath()), lockBefore) << "the other program's lock file was touched";
    return;
  }
  ASSERT_EQ(message, "(nothing raised)");
  EXPECT_EQ(FileText(LockPath()), FhsLock(getpid())) << "no lock file of ours while we hold the port";
  port_.Close();
  EXPECT_EQ(FileText(LockPath()), std::nullopt) << "the lock file outlived the port";
}

INSTANTIATE_TEST_SUITE_P(Others, PortRefusalTest, ::testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock file goes with the port whichever way it is let go.
TEST_F(PortRefusalTest, TheLockFileGoesWithADeviceThatWent) {
  port_.Open();
  ASSERT_TRUE(FileText(LockPath()).has_value());
  pty_.CloseMaster();
  EXPECT_TRUE(WindowThread::RunUntil([&] { return !FileText(LockPath()).has_value(); }));
  port_.Close();
}

TEST_F(PortRefusalTest, TheLockFileGoesWithAnOpenThatFailedLater) {
  serial_.Fail(SysCall::TcSetAttr, EIO, 0, 1);  // the line settings take, the time limits fail
  EXPECT_EQ(MessageOf([&] { port_.Open(); }), "SetCommTimeouts failed (win error code: 5)");
  EXPECT_EQ(FileText(LockPath()), std::nullopt);
}

TEST_F(PortRefusalTest, TheLockFileGoesWithTheComponent) {
  {
    TComPort port;
    port.BaudRate = TBaudRate::br38400;
    port.Open();
    ASSERT_TRUE(FileText(LockPath()).has_value());
  }
  EXPECT_EQ(FileText(LockPath()), std::nullopt);
}

// A folder that lets nobody write (none on this machine, or read-only) is no
// reason to refuse the port: those programs would take it as well.
TEST_F(PortRefusalTest, APortIsTakenWhereNoLockFileCanBeWritten) {
  serial_.SetLockFolder(locks_ + "/not-there");
  EXPECT_EQ(MessageOf([&] { port_.Open(); }), "(nothing raised)");
  EXPECT_TRUE(port_.Connected());
}

// Every devpts instance (a container's, a test's mount namespace) counts its
// ptys from 0: a process elsewhere that holds the pty of our pty's number in
// an instance of its own does not have our port open.
TEST_F(PortRefusalTest, APtyOfTheSameNumberInAnotherInstanceIsNoOpener) {
  struct stat ours{};
  ASSERT_EQ(stat(pty_.SlavePath().c_str(), &ours), 0);
  char folder[] = "/tmp/portgrab-devpts-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string ptmx = std::string(folder) + "/ptmx";
  const std::string slave = std::string(folder) + "/" + std::to_string(minor(ours.st_rdev));
  const unsigned wanted = minor(ours.st_rdev);
  {
    // A mount namespace of its own, with a new devpts instance, in which it
    // opens ptys until it has the one of our number.
    OtherProcess elsewhere([&] {
      if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
      if (mount("devpts", folder, "devpts", 0, "newinstance,ptmxmode=0666") != 0) return false;
      for (unsigned tries = 0; tries <= wanted; ++tries) {
        const int master = open(ptmx.c_str(), O_RDWR | O_NOCTTY);
        unsigned number = 0;
        int unlock = 0;
        if (master < 0 || ioctl(master, TIOCGPTN, &number) != 0 || ioctl(master, TIOCSPTLCK, &unlock) != 0)
          return false;
        if (number == wanted) return open(slave.c_str(), O_RDWR | O_NOCTTY) >= 0;
      }
      return false;
    });
    if (!elsewhere.Ready()) {
      rmdir(folder);
      GTEST_SKIP() << "no mount namespace with a devpts instance of its own here";
    }
    DeviceIdentity identity;
    ASSERT_TRUE(IdentityOf(ours, identity));
    const std::vector<DeviceIdentity> open = TerminalsOpenElsewhere(serial_);
    EXPECT_TRUE(std::any_of(open.begin(), open.end(), [&](const DeviceIdentity& other) {
      return other.device == identity.device && other.instance != identity.instance;
    })) << "the other instance's pty has another number";
    EXPECT_EQ(MessageOf([&] { port_.Open(); }), "(nothing raised)");
    port_.Close();
  }
  rmdir(folder);
}

}  // namespace
