// Saving onto real file systems, each kind through the same cases: what a
// replaced file keeps, what a full disk and a killed save leave behind, and a
// file with more than one name.

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/fileio/file_system.h"
#include "tests/fileio/non_regular_files.h"
#include "tests/fileio/real_file_system.h"
#include "tests/support/fake_file_system.h"
#include "tests/support/file_user.h"

namespace {

constexpr std::size_t CaptureCapacity = 65536;
const std::string DiskFull = "Disk full";
constexpr char AccessAclName[] = "system.posix_acl_access";
constexpr char DefaultAclName[] = "system.posix_acl_default";

std::string Pattern(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 13 + i / 256 + seed);
  return bytes;
}

// An ACL as the kernel keeps it in its attribute: a version, then the entries
// in the kernel's order (owner, named users, group, named groups, mask, others).
std::string AclAttribute(std::initializer_list<posix_acl_xattr_entry> entries) {
  std::string value;
  const posix_acl_xattr_header header = {POSIX_ACL_XATTR_VERSION};
  value.append(reinterpret_cast<const char*>(&header), sizeof header);
  for (const posix_acl_xattr_entry& entry : entries)
    value.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return value;
}
constexpr std::uint32_t NoId = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
constexpr std::uint16_t ReadWrite = ACL_READ | ACL_WRITE;
// u::rw,u:65534:rw,g::r,m::rw,o::- : another user may write, the file's group only read.
const std::string SharedWithNobody = AclAttribute({{ACL_USER_OBJ, ReadWrite, NoId},
                                                   {ACL_USER, ReadWrite, Nobody},
                                                   {ACL_GROUP_OBJ, ACL_READ, NoId},
                                                   {ACL_MASK, ReadWrite, NoId},
                                                   {ACL_OTHER, 0, NoId}});

void SetAttribute(const std::string& path, const char* name, const std::string& value) {
  if (setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0) Fail(name);
}

std::optional<std::string> Attribute(const std::string& path, const char* name) {
  std::string value(65536, '\0');
  const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// All that a replaced file must keep of the old one.
struct Kept {
  mode_t mode;
  uid_t owner;
  gid_t group;
  std::optional<std::string> acl;
  std::map<std::string, std::string> userAttributes;
  bool operator==(const Kept&) const = default;
};

void PrintTo(const Kept& kept, std::ostream* out) {
  *out << "mode " << std::oct << kept.mode << std::dec << ", owner " << kept.owner << ":" << kept.group << ", "
       << (kept.acl ? std::to_string(kept.acl->size()) + "-byte ACL" : "no ACL");
  for (const auto& [name, value] : kept.userAttributes) *out << ", " << name << "=" << value;
}

Kept KeptOf(const std::string& path) {
  const struct stat info = StatOf(path);
  Kept kept{info.st_mode & 07777, info.st_uid, info.st_gid, Attribute(path, AccessAclName), {}};
  std::string names(65536, '\0');
  const ssize_t size = listxattr(path.c_str(), names.data(), names.size());
  for (std::size_t start = 0; size > 0 && start < static_cast<std::size_t>(size);) {
    const std::string name = names.c_str() + start;
    start += name.size() + 1;
    if (name.starts_with("user.")) kept.userAttributes[name] = Attribute(path, name.c_str()).value_or("?");
  }
  return kept;
}

// The file system of a save whose flushes take their time, as a slow disk's do.
// Slow flushes, and a mark of the moments when the new file may have a name
// of its own: from just before it is linked in beside the target until its
// rename over the target has returned. In memory shared with the process that
// kills the save, which learns from it where the kill fell.
class SlowFlushes : public FileSystem {
 public:
  explicit SlowFlushes(std::atomic<bool>& named) : named_(named) {}
  int Fsync(int fd) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return FileSystem::Fsync(fd);
  }
  int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
    named_ = true;
    return FileSystem::Linkat(fromFolder, from, toFolder, to, flags);
  }
  int Rename(const char* from, const char* to) override {
    const int renamed = FileSystem::Rename(from, to);
    named_ = false;
    return renamed;
  }

 private:
  std::atomic<bool>& named_;
};

// A save through the file output in a process of its own, started once it
// has begun; it ends with 0 once saved. NewFileNamed says whether it was
// between naming its new file and renaming it when it ended.
class SlowSave {
 public:
  SlowSave(const std::string& path, const std::string& bytes) {
    void* shared =
        mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) Fail("mmap");
    named_ = new (shared) std::atomic<bool>(false);
    int begun[2];
    if (pipe2(begun, O_CLOEXEC) != 0) Fail("pipe");
    pid_ = fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
      SlowFlushes slow(*named_);
      ScopedFileSystem scope(slow);
      if (write(begun[1], "b", 1) != 1) _exit(2);
      _exit(SaveThroughOutputFile(path, bytes).empty() ? 0 : 1);
    }
    close(begun[1]);
    char byte;
    if (read(begun[0], &byte, 1) != 1) Fail("the save did not begin");
    close(begun[0]);
  }
  ~SlowSave() { munmap(named_, sizeof(std::atomic<bool>)); }
  SlowSave(const SlowSave&) = delete;
  SlowSave& operator=(const SlowSave&) = delete;

  pid_t Pid() const { return pid_; }
  bool NewFileNamed() const { return *named_; }

 private:
  pid_t pid_ = -1;
  std::atomic<bool>* named_ = nullptr;
};

}  // namespace

TEST_P(RealFileSystemTest, ANewFileAndAReplacedOneThatKeepsAllItHad) {
  const std::string capture = Pattern(CaptureCapacity, 2);
  EXPECT_EQ(SaveThroughOutputFile(Disk() + "/new", capture), "");
  EXPECT_EQ(ReadFile(Disk() + "/new"), capture);

  const std::string path = Disk() + "/good";
  WriteFile(path, Pattern(6000, 1));
  if (Kind().keepsModes && chmod(path.c_str(), 0640) != 0) Fail("chmod");
  if (Kind().acls) SetAttribute(path, AccessAclName, SharedWithNobody);
  if (Kind().userAttributes) SetAttribute(path, "user.portgrab.note", "kept");
  const Kept before = KeptOf(path);
  const ino_t inode = StatOf(path).st_ino;
  if (Kind().acls) {
    EXPECT_EQ(before.acl, SharedWithNobody);
  }

  EXPECT_EQ(SaveThroughOutputFile(path, capture), "");
  EXPECT_EQ(ReadFile(path), capture);
  EXPECT_EQ(KeptOf(path), before);
  EXPECT_NE(StatOf(path).st_ino, inode) << "replaced, not written in place";
  EXPECT_EQ(NamesIn(Disk()), (std::vector<std::string>{"good", "new"}));
}

// A file made in the folder takes its default ACL; the file it replaces had none.
TEST_P(RealFileSystemTest, AFoldersDefaultAclReachesNoReplacedFileThatHadNone) {
  if (!Kind().acls) GTEST_SKIP() << Kind().name << " has no ACLs";
  const std::string folder = Disk() + "/shared";
  std::filesystem::create_directory(folder);
  SetAttribute(folder, DefaultAclName, SharedWithNobody);
  const std::string path = folder + "/plain";
  WriteFile(path, Pattern(6000, 1));
  if (removexattr(path.c_str(), AccessAclName) != 0 || chmod(path.c_str(), 0640) != 0) Fail("no ACL");
  const Kept before = KeptOf(path);
  ASSERT_FALSE(before.acl);

  EXPECT_EQ(SaveThroughOutputFile(path, Pattern(100, 2)), "");
  EXPECT_EQ(KeptOf(path), before);
}

// Where the new file cannot take the ACL, the old one is written in place and keeps it.
TEST_P(RealFileSystemTest, AnAclThatTheNewFileCannotTakeIsKeptByWritingInPlace) {
  if (!Kind().acls) GTEST_SKIP() << Kind().name << " has no ACLs";
  const std::string path = Disk() + "/shared";
  WriteFile(path, Pattern(6000, 1));
  SetAttribute(path, AccessAclName, SharedWithNobody);
  const Kept before = KeptOf(path);
  const ino_t inode = StatOf(path).st_ino;
  FakeFileSystem files;
  files.FailFsetxattr(EPERM);
  {
    ScopedFileSystem scope(files);
    EXPECT_EQ(SaveThroughOutputFile(path, Pattern(100, 2)), "");
  }
  EXPECT_EQ(ReadFile(path), Pattern(100, 2));
  EXPECT_EQ(StatOf(path).st_ino, inode) << "written in place";
  EXPECT_EQ(KeptOf(path), before);
  EXPECT_EQ(NamesIn(Disk()), std::vector<std::string>{"shared"});
}

TEST_P(RealFileSystemTest, AHardLinkedFileChangesUnderBothNames) {
  if (!Kind().hardLinks) GTEST_SKIP() << Kind().name << " has no hard links";
  const std::string path = Disk() + "/linked", other = Disk() + "/other-name";
  WriteFile(path, Pattern(6000, 1));
  if (link(path.c_str(), other.c_str()) != 0) Fail("link");
  const ino_t inode = StatOf(path).st_ino;
  const std::string capture = Pattern(100, 2);  // shorter: the file is cut to its length

  EXPECT_EQ(SaveThroughOutputFile(path, capture), "");
  EXPECT_EQ(ReadFile(path), capture);
  EXPECT_EQ(ReadFile(other), capture);
  EXPECT_EQ(StatOf(path).st_ino, inode);
  EXPECT_EQ(StatOf(path).st_nlink, 2u);
  EXPECT_EQ(NamesIn(Disk()), (std::vector<std::string>{"linked", "other-name"}));
}

// Both ways of saving: a new file that would replace the old one, and the old
// one written in place, where another user may write the file but put no
// new file beside it. The disk has room for a part of the capture, which a
// failed save must not keep.
TEST_P(RealFileSystemTest, AFullDiskKeepsTheOldFileWhole) {
  const std::string old = Pattern(6000, 1), capture = Pattern(CaptureCapacity, 2);
  const std::string replaced = Disk() + "/replaced", closed = Disk() + "/closed", inPlace = closed + "/in-place";
  WriteFile(replaced, old);
  std::filesystem::create_directory(closed);
  WriteFile(inPlace, old);
  // vfat and exFAT: the mount's modes do it.
  if (Kind().keepsModes && (chmod(inPlace.c_str(), 0666) != 0 || chmod(closed.c_str(), 0555) != 0)) Fail("chmod");
  const struct stat before = StatOf(inPlace);
  FillDisk(16 << 10);
  const auto saveInPlace = [&] {
    ScopedFileUser user(Nobody, NoGroup);
    return SaveThroughOutputFile(inPlace, capture);
  };

  EXPECT_EQ(SaveThroughOutputFile(replaced, capture), DiskFull);
  EXPECT_EQ(ReadFile(replaced), old);
  EXPECT_EQ(saveInPlace(), DiskFull);
  EXPECT_EQ(ReadFile(inPlace), old);
  EXPECT_EQ(StatOf(inPlace).st_blocks, before.st_blocks) << "blocks kept beyond the end";
  EXPECT_EQ(NamesIn(Disk()), (std::vector<std::string>{"closed", "filler", "replaced"}));
  EXPECT_EQ(NamesIn(closed), std::vector<std::string>{"in-place"});

  // With room again, the same saves go through, the second one in place.
  std::filesystem::remove(Disk() + "/filler");
  EXPECT_EQ(SaveThroughOutputFile(replaced, capture), "");
  EXPECT_EQ(ReadFile(replaced), capture);
  EXPECT_EQ(saveInPlace(), "");
  EXPECT_EQ(ReadFile(inPlace), capture);
  EXPECT_EQ(StatOf(inPlace).st_ino, before.st_ino) << "written in place";
}

// SIGKILL at random moments of saves whose flushes are slow: the name holds
// the old file or the new one, never a mix, and beside it there is nothing
// of ours, or only the named new file where the file system has no unnamed ones.
TEST_P(RealFileSystemTest, AKilledSaveLeavesTheOldFileOrTheNewOne) {
  const std::string old = Pattern(6000, 1), capture = Pattern(CaptureCapacity, 2);
  const std::string path = Disk() + "/target";
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // A save takes two slow flushes, about 80 ms.
  std::uniform_int_distribution<int> moment(0, 100);
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& name : NamesIn(Disk())) std::filesystem::remove(Disk() + "/" + name);
    WriteFile(path, old);

    const SlowSave save(path, capture);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    kill(save.Pid(), SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(save.Pid(), &status, 0), save.Pid());
    if (WIFSIGNALED(status)) {
      ++killed;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the save failed";
    }

    const std::string now = ReadFile(path);
    EXPECT_TRUE(now == old || now == capture) << now.size() << " bytes, neither the old file nor the new one";
    std::vector<std::string> beside = NamesIn(Disk());
    std::erase(beside, "target");
    if (Kind().unnamedFiles && save.NewFileNamed()) {
      // Killed between naming the complete new file and its rename, which
      // no system call does in one: the new file, whole, is all there is.
      EXPECT_LE(beside.size(), 1u);
      for (const std::string& name : beside) EXPECT_EQ(ReadFile(Disk() + "/" + name), capture) << name;
    } else if (Kind().unnamedFiles) {
      EXPECT_EQ(beside, std::vector<std::string>{}) << "left behind";
    } else {
      EXPECT_LE(beside.size(), 1u);
      for (const std::string& name : beside) EXPECT_TRUE(name.starts_with(".portgrab-")) << name;
    }
  }
  EXPECT_GT(killed, 0) << "no save was killed before its end";
}
