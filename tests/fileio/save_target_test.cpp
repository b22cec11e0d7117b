// Saving onto every kind of target through the file output, with its calls
// made to fail or fall short and on real file systems: what the save shows,
// what the name holds afterwards, that nothing is written anywhere but into a
// regular file, that no new file is left behind, and that the save never blocks.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fileio/non_regular_files.h"
#include "tests/fileio/private_mounts.h"
#include "tests/fileio/save_through_output_file.h"
#include "tests/fileio/watchdog.h"
#include "tests/support/fake_file_system.h"
#include "tests/support/file_user.h"
#include "tests/support/files.h"
#include "tests/support/pty.h"

namespace {

const std::string CannotCreate = "Can't create outputfile!";

// The most that a save writes: a full capture.
constexpr std::size_t FullCapture = 65536;

// Byte i is i * 13 + i / 256, cut to eight bits. Since 13 is odd, each run of 256 bytes holds
// every value once, and i / 256 shifts the next run: byte 0 is 0 and byte 256 is 1. A block lost,
// repeated or put in the wrong place therefore shows in a comparison, and so does a text treated
// as ending at a zero byte.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 13 + i / 256);
  return bytes;
}

// Nothing arrives at the fd within a short look.
bool NothingArrives(int fd) {
  // poll returns 0 only when the 200 ms run out. Data, a hang-up and an error of poll itself all
  // give another result, so each of them counts as something having arrived.
  pollfd ready = {fd, POLLIN, 0};
  return poll(&ready, 1, 200) == 0;
}

}  // namespace

class SaveTargetTest : public ::testing::Test {
 protected:
  struct Case {
    const char* name;
    std::function<std::string()> target;  // makes it; the name saved to
    std::string message;                  // what the save shows, "" for none
    std::optional<std::string> content;   // what the name holds afterwards
    std::function<void(const std::string& path)> check = nullptr;
    std::function<void(FakeFileSystem&)> calls = nullptr;  // how the system calls fail
    bool asNobody = false;                                 // saved as a user without root's rights
    std::optional<std::string> bytes = std::nullopt;       // what is saved, when not the table's
  };

  void SetUp() override {
    umask_ = umask(022);
    // Another user may look in.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
  }
  void TearDown() override { umask(umask_); }

  void Run(const Case& c, const std::string& tableBytes) {
    SCOPED_TRACE(c.name);
    files_ = FakeFileSystem();
    const std::string bytes = c.bytes.value_or(tableBytes);
    saved_ = bytes;
    const std::string path = c.target();
    if (c.calls) c.calls(files_);
    std::string shown;
    {
      Watchdog watchdog(std::chrono::seconds(20), std::string("saving onto ") + c.name);
      std::optional<ScopedFileUser> user;
      if (c.asNobody) user.emplace(Nobody, NoGroup);
      shown = SaveThroughOutputFile(path, saved_);
    }
    EXPECT_EQ(shown, c.message);
    if (c.content) {
      EXPECT_EQ(ReadFile(path), *c.content);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.Path())) {
      EXPECT_NE(entry.path().filename().string().rfind(".portgrab-", 0), 0u) << "left behind: " << entry.path();
    }
    for (const auto& write : files_.writes) {
      EXPECT_TRUE(write.regularFile) << "a write to something else";
      EXPECT_TRUE(write.closeOnExec) << "a descriptor that another program would inherit";
    }
    // Only an open of what is there may find a FIFO or a device: a new file
    // (O_EXCL, O_TMPFILE), a folder (O_DIRECTORY) and a bare name (O_PATH) cannot.
    for (const auto& open : files_.opened) {
      if ((open.flags & (O_EXCL | O_TMPFILE | O_DIRECTORY | O_PATH)) == 0) {
        EXPECT_NE(open.flags & O_NONBLOCK, 0) << "an open that may block: " << open.path;
      }
    }
    EXPECT_TRUE(files_.openFds.empty());
    EXPECT_EQ(saved_, bytes) << "the bytes saved are left as they were";
    if (c.check) c.check(path);
  }

  // The existing good file of a case, and its inode, to tell a file written in
  // place from one replaced.
  std::string Good(const std::string& path, mode_t mode = 0644) {
    WriteFile(path, "old content");
    if (chmod(path.c_str(), mode) != 0) Fail("chmod");
    inode_ = StatOf(path).st_ino;
    return path;
  }
  // A good file "out" in a folder of the case's own, to see that nothing is
  // left beside it.
  std::string GoodAlone(const std::string& folder) {
    std::filesystem::create_directory(dir_ / folder);
    return Good(dir_ / folder + "/out");
  }
  void ExpectWrittenInPlace(const std::string& path) {
    EXPECT_EQ(StatOf(path).st_ino, inode_) << "written in place";
  }
  void ExpectReplaced(const std::string& path) {
    EXPECT_NE(StatOf(path).st_ino, inode_) << "replaced by a new file";
  }
  static void ExpectMode(const std::string& path, mode_t mode) { EXPECT_EQ(StatOf(path).st_mode & 07777, mode); }
  static void ExpectAloneInItsFolder(const std::string& path) {
    EXPECT_EQ(Names(std::filesystem::path(path).parent_path()), std::vector<std::string>{"out"})
        << "no new file left beside it";
  }
  bool OpenedNamedNewFile() const {
    return std::any_of(files_.opened.begin(), files_.opened.end(),
                       [](const FakeFileSystem::OpenCall& open) { return (open.flags & O_EXCL) != 0; });
  }
  const void* SavedAt(std::size_t offset) const { return saved_.data() + offset; }

  TempDir dir_;
  FakeFileSystem files_;
  ScopedFileSystem filesScope_{files_};
  std::string saved_;  // the bytes of the save that runs
  ino_t inode_ = 0;
  mode_t umask_ = 0;
};

TEST_F(SaveTargetTest, EachKindOfTargetEndsAsItShould) {
  const std::string capture = Pattern(100);
  std::unique_ptr<FullFifo> fifo;
  std::unique_ptr<BoundSocket> socket;
  std::unique_ptr<Pty> pty;
  const Case cases[] = {
      {"a new file", [&] { return dir_ / "new"; }, "", capture,
       [](const std::string& path) { ExpectMode(path, 0644); }},
      {"a good file, the write refused", [&] { return Good(dir_ / "refused"); }, "Disk full", "old content",
       nullptr, [](FakeFileSystem& files) { files.FailWrite(ENOSPC); }},
      {"a good file, the write refused for a reason without a text of its own",
       [&] { return Good(dir_ / "refused-eio"); }, "I/O error 1005", "old content", nullptr,
       [](FakeFileSystem& files) { files.FailWrite(EIO); }},
      {"a good file, a write that takes nothing", [&] { return Good(dir_ / "stuck"); }, "Disk full", "old content",
       nullptr, [](FakeFileSystem& files) { files.writeLimits = {0}; }},
      {"a short write, then one that takes nothing", [&] { return Good(dir_ / "short-stuck"); }, "Disk full",
       "old content", [&](const std::string&) { EXPECT_EQ(files_.writes.size(), 2u); },
       [](FakeFileSystem& files) { files.writeLimits = {4, 0}; }},
      {"a short write, then the rest", [&] { return Good(dir_ / "short"); }, "", capture,
       [&](const std::string&) {
         ASSERT_EQ(files_.writes.size(), 2u);
         EXPECT_EQ(files_.writes[0].buffer, SavedAt(0));
         EXPECT_EQ(files_.writes[0].length, capture.size()) << "one request of the whole capture first";
         EXPECT_EQ(files_.writes[1].length, capture.size() - 3);
       },
       [](FakeFileSystem& files) { files.writeLimits = {3}; }},
      {"two short writes, each going on from where the last stopped", [&] { return Good(dir_ / "shorter"); }, "",
       capture,
       [&](const std::string&) {
         ASSERT_EQ(files_.writes.size(), 3u);
         EXPECT_EQ(files_.writes[0].buffer, SavedAt(0)) << "first the whole capture";
         EXPECT_EQ(files_.writes[0].length, capture.size());
         EXPECT_EQ(files_.writes[1].buffer, SavedAt(4));
         EXPECT_EQ(files_.writes[1].length, capture.size() - 4);
         EXPECT_EQ(files_.writes[2].length, capture.size() - 7);
       },
       [](FakeFileSystem& files) { files.writeLimits = {4, 3}; }},
      {"an open and a write that are interrupted", [&] { return dir_ / "interrupted"; }, "", capture,
       [&](const std::string&) {
         ASSERT_EQ(files_.writes.size(), 2u);
         EXPECT_EQ(files_.writes[1].length, capture.size()) << "the interrupted write made again";
       },
       [](FakeFileSystem& files) {
         files.FailOpen(EINTR, 1);
         files.FailWrite(EINTR, 1);
       }},
      {"a longer file",
       [&] {
         WriteFile(dir_ / "longer", std::string(1000, 'z'));
         return dir_ / "longer";
       },
       "", "AB",
       [&](const std::string&) {
         ASSERT_EQ(files_.writes.size(), 1u);
         EXPECT_EQ(files_.writes[0].buffer, SavedAt(0));
         EXPECT_EQ(files_.writes[0].length, 2u);
       },
       nullptr, false, "AB"},
      {"a longer file, nothing saved",
       [&] {
         WriteFile(dir_ / "longer-empty", std::string(1000, 'z'));
         return dir_ / "longer-empty";
       },
       "", "",
       [&](const std::string&) {
         ASSERT_EQ(files_.writes.size(), 1u) << "one request, of no bytes";
         EXPECT_EQ(files_.writes[0].length, 0u);
       },
       nullptr, false, ""},
      {"a failed flush", [&] { return GoodAlone("flush-eio"); }, "I/O error 1005", "old content",
       [&](const std::string& path) {
         ExpectAloneInItsFolder(path);
         EXPECT_FALSE(files_.writes.empty());
       },
       [](FakeFileSystem& files) { files.FailFsync(EIO); }},
      {"a flush that finds the disk full", [&] { return GoodAlone("flush-enospc"); }, "Disk full", "old content",
       [&](const std::string& path) {
         ExpectAloneInItsFolder(path);
         EXPECT_FALSE(files_.writes.empty());
       },
       [](FakeFileSystem& files) { files.FailFsync(ENOSPC); }},
      {"a failed close", [&] { return GoodAlone("close"); }, "I/O error 1", "old content",
       [&](const std::string& path) {
         ExpectAloneInItsFolder(path);
         EXPECT_FALSE(files_.writes.empty());
       },
       [](FakeFileSystem& files) { files.FailClose(EIO); }},
      {"a failed naming of the unnamed new file", [&] { return GoodAlone("linkat"); }, "I/O error 1005",
       "old content",
       [&](const std::string& path) {
         ExpectAloneInItsFolder(path);
         EXPECT_FALSE(files_.writes.empty());
       },
       [](FakeFileSystem& files) { files.FailLinkat(EIO); }},
      {"a failed rename", [&] { return GoodAlone("rename-eio"); }, "I/O error 1005", "old content",
       [&](const std::string& path) {
         ExpectAloneInItsFolder(path);
         EXPECT_FALSE(files_.writes.empty());
       },
       [](FakeFileSystem& files) { files.FailRename(EIO); }},
      {"a rename that finds the disk full", [&] { return GoodAlone("rename-enospc"); }, "Disk full", "old content",
       [&](const std::string& path) {
         ExpectAloneInItsFolder(path);
         EXPECT_FALSE(files_.writes.empty());
       },
       [](FakeFileSystem& files) { files.FailRename(ENOSPC); }},
      // By then the new file has the name, but a power cut could still bring
      // the old one back: the save is not shown as done.
      {"a failed flush of the folder", [&] { return GoodAlone("folder-flush"); }, "I/O error 1005", capture,
       [](const std::string& path) { ExpectAloneInItsFolder(path); },
       [](FakeFileSystem& files) { files.FailFolderFsync(EIO); }},
      {"a file of mode 0600", [&] { return Good(dir_ / "private", 0600); }, "", capture,
       [&](const std::string& path) {
         ExpectMode(path, 0600);
         ExpectReplaced(path);
       }},
      {"a file of mode 0666, more than the umask allows", [&] { return Good(dir_ / "open", 0666); }, "", capture,
       [](const std::string& path) { ExpectMode(path, 0666); }},
      {"a file system that keeps no permission bits", [&] { return Good(dir_ / "nobits", 0640); }, "", capture,
       [&](const std::string& path) {
         ExpectWrittenInPlace(path);
         ExpectMode(path, 0640);
       },
       [](FakeFileSystem& files) { files.FailFchmod(EPERM); }},
      {"a file with set-user-ID and set-group-ID, which a capture does not take",
       [&] { return Good(dir_ / "setid", 06755); }, "", capture,
       [&](const std::string& path) {
         ExpectReplaced(path);
         ExpectMode(path, 0755);
       }},
      {"a file with another hard link",
       [&] {
         Good(dir_ / "linked");
         if (link((dir_ / "linked").c_str(), (dir_ / "other-name").c_str()) != 0) Fail("link");
         return dir_ / "linked";
       },
       "", capture,
       [&](const std::string& path) {
         ExpectWrittenInPlace(path);
         EXPECT_EQ(ReadFile(dir_ / "other-name"), capture) << "the other name has the new bytes too";
       }},
      {"a file system without unnamed files", [&] { return Good(dir_ / "named"); }, "", capture,
       [&](const std::string& path) {
         ExpectReplaced(path);
         EXPECT_TRUE(OpenedNamedNewFile()) << "a new file of its own name";
       },
       [](FakeFileSystem& files) { files.FailUnnamedOpen(EOPNOTSUPP); }},
      {"a disk with no room for a new file", [&] { return Good(dir_ / "no-room"); }, "", capture,
       [&](const std::string& path) { ExpectWrittenInPlace(path); },
       [](FakeFileSystem& files) { files.FailUnnamedOpen(ENOSPC); }},
      {"a kernel that knows no unnamed files", [&] { return Good(dir_ / "old-kernel"); }, "", capture,
       [&](const std::string& path) {
         ExpectReplaced(path);
         EXPECT_TRUE(OpenedNamedNewFile());
       },
       [](FakeFileSystem& files) { files.FailUnnamedOpen(EISDIR); }},
      // As root, another user's rights; otherwise the owner's, who may not write it either.
      {"a read-only file", [&] { return Good(dir_ / "readonly", 0444); }, CannotCreate, "old content",
       [](const std::string& path) { ExpectMode(path, 0444); }, nullptr, true},
      {"a link to a file",
       [&] {
         Good(dir_ / "behind-link");
         symlink("behind-link", (dir_ / "link").c_str());
         return dir_ / "link";
       },
       "", capture,
       [&](const std::string& path) {
         EXPECT_EQ(FileType(path), S_IFLNK);
         EXPECT_EQ(std::filesystem::read_symlink(path), "behind-link");
         EXPECT_EQ(ReadFile(dir_ / "behind-link"), capture);
       }},
      {"a link to a link to a file in another folder",
       [&] {
         std::filesystem::create_directory(dir_ / "sub");
         Good(dir_ / "sub/real", 0600);
         symlink("real", (dir_ / "sub/inner").c_str());
         symlink((dir_ / "sub/inner").c_str(), (dir_ / "outer").c_str());
         return dir_ / "outer";
       },
       "", capture,
       [&](const std::string& path) {
         EXPECT_EQ(FileType(path), S_IFLNK);
         EXPECT_EQ(FileType(dir_ / "sub/inner"), S_IFLNK);
         EXPECT_EQ(ReadFile(dir_ / "sub/real"), capture);
         ExpectMode(dir_ / "sub/real", 0600);
       }},
      {"a link to no file yet",
       [&] {
         symlink("made-by-link", (dir_ / "dangling").c_str());
         return dir_ / "dangling";
       },
       "", capture,
       [&](const std::string& path) {
         EXPECT_EQ(FileType(path), S_IFLNK);
         EXPECT_EQ(ReadFile(dir_ / "made-by-link"), capture);
       }},
      {"a link that leads to itself",
       [&] {
         symlink("loop", (dir_ / "loop").c_str());
         return dir_ / "loop";
       },
       CannotCreate, std::nullopt, [](const std::string& path) { EXPECT_EQ(FileType(path), S_IFLNK); }},
      {"a FIFO nobody reads",
       [&] {
         mkfifo((dir_ / "fifo").c_str(), 0666);
         return dir_ / "fifo";
       },
       CannotCreate, std::nullopt,
       [&](const std::string& path) {
         EXPECT_EQ(FileType(path), S_IFIFO);
         EXPECT_TRUE(files_.writes.empty());
       }},
      {"a FIFO held full",
       [&] {
         fifo = std::make_unique<FullFifo>(dir_ / "full-fifo");
         return dir_ / "full-fifo";
       },
       CannotCreate, std::nullopt,
       [&](const std::string&) { EXPECT_EQ(fifo->Drain(), std::string(fifo->Filled(), 'f')) << "nothing added"; }},
      {"a socket",
       [&] {
         socket = std::make_unique<BoundSocket>(dir_ / "socket");
         return dir_ / "socket";
       },
       CannotCreate, std::nullopt, [](const std::string& path) { EXPECT_EQ(FileType(path), S_IFSOCK); }},
      {"a character device", [] { return std::string("/dev/null"); }, CannotCreate, std::nullopt,
       [&](const std::string&) { EXPECT_TRUE(files_.writes.empty()); }},
      {"a terminal",
       [&] {
         pty = std::make_unique<Pty>();
         return pty->SlavePath();
       },
       CannotCreate, std::nullopt,
       [&](const std::string&) {
         EXPECT_TRUE(files_.writes.empty());
         EXPECT_TRUE(NothingArrives(pty->Master())) << "the capture was sent out";
       }},
      {"a folder",
       [&] {
         std::filesystem::create_directory(dir_ / "folder");
         WriteFile(dir_ / "folder/inside", "x");
         return dir_ / "folder";
       },
       CannotCreate, std::nullopt,
       [](const std::string& path) {
         EXPECT_EQ(FileType(path), S_IFDIR);
         EXPECT_EQ(Names(path), std::vector<std::string>{"inside"});
       }},
      {"a 256-byte name", [&] { return dir_ / std::string(256, 'n'); }, CannotCreate, std::nullopt,
       [](const std::string& path) { EXPECT_FALSE(Exists(path)); }},
      {"a folder that does not exist", [&] { return dir_ / "missing/new"; }, CannotCreate, std::nullopt,
       [&](const std::string&) { EXPECT_FALSE(Exists(dir_ / "missing")); }},
      {"a path through a regular file",
       [&] {
         WriteFile(dir_ / "plain", "a regular file");
         return dir_ / "plain/out";
       },
       CannotCreate, std::nullopt,
       [&](const std::string&) { EXPECT_EQ(ReadFile(dir_ / "plain"), "a regular file"); }},
  };
  for (const Case& c : cases) Run(c, capture);
}

// Run as root: another user's rights stand in for an ordinary user's.
TEST_F(SaveTargetTest, TargetsOfOtherUsersAndInFoldersThatAllowNoNewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const std::string capture = Pattern(100);
  const auto folder = [&](const char* name, mode_t mode) {
    std::filesystem::create_directory(dir_ / name);
    if (chmod((dir_ / name).c_str(), mode) != 0) Fail("chmod");
    return dir_ / name;
  };
  const Case cases[] = {
      {"a file of another owner and group",
       [&] {
         Good(dir_ / "theirs", 0640);
         if (chown((dir_ / "theirs").c_str(), Nobody, NoGroup) != 0) Fail("chown");
         return dir_ / "theirs";
       },
       "", capture,
       [&](const std::string& path) {
         EXPECT_EQ(StatOf(path).st_uid, Nobody);
         EXPECT_EQ(StatOf(path).st_gid, NoGroup);
         ExpectMode(path, 0640);
         ExpectReplaced(path);
       }},
      {"a writable file in a folder that allows no new file",
       [&] { return Good(folder("closed", 0555) + "/file", 0666); }, "", capture,
       [&](const std::string& path) {
         ExpectWrittenInPlace(path);
         ExpectMode(path, 0666);
       },
       nullptr, true},
      {"the same, the write refused", [&] { return Good(folder("closed2", 0555) + "/file", 0666); }, "Disk full",
       "old content", [&](const std::string& path) { ExpectWrittenInPlace(path); },
       [](FakeFileSystem& files) { files.FailWrite(ENOSPC); }, true},
      {"the same, no room for the new length", [&] { return Good(folder("closed4", 0555) + "/file", 0666); },
       "Disk full", "old content",
       [&](const std::string&) { EXPECT_TRUE(files_.writes.empty()) << "a write before the room was there"; },
       [](FakeFileSystem& files) { files.FailFallocate(ENOSPC); }, true},
      {"the same on a file system that reserves nothing",
       [&] { return Good(folder("closed5", 0555) + "/file", 0666); }, "", capture,
       [&](const std::string& path) { ExpectWrittenInPlace(path); },
       [](FakeFileSystem& files) { files.FailFallocate(EOPNOTSUPP); }, true},
      {"a new file in a folder that allows none", [&] { return folder("closed3", 0555) + "/new"; }, CannotCreate,
       std::nullopt, [](const std::string& path) { EXPECT_FALSE(Exists(path)); }, nullptr, true},
      {"a file replaced by root where there is no /proc to link the new file through",
       [&] { return Good(dir_ / "no-proc"); }, "", capture, [&](const std::string& path) { ExpectReplaced(path); },
       [](FakeFileSystem& files) { files.FailLinkat(ENOENT, 1); }},
      {"a writable file of someone else in a sticky folder",
       [&] { return Good(folder("sticky", 01777) + "/file", 0666); }, "", capture,
       [&](const std::string& path) {
         ExpectWrittenInPlace(path);
         EXPECT_EQ(StatOf(path).st_uid, 0u);
       },
       nullptr, true},
  };
  for (const Case& c : cases) Run(c, capture);
}

TEST_F(SaveTargetTest, AFullDiskAndAReadOnlyMount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  PrivateMounts mounts;
  std::filesystem::create_directory(dir_ / "small");
  mounts.Tmpfs(dir_ / "small", "size=16k,mode=0755");
  std::filesystem::create_directory(dir_ / "ro");
  WriteFile(dir_ / "ro/kept", "old content");
  mounts.ReadOnly(dir_ / "ro");
  WriteFile(dir_ / "source", "old content");
  WriteFile(dir_ / "mounted", "");
  mounts.Bind(dir_ / "source", dir_ / "mounted");

  const std::string good = Pattern(8000);
  const std::string full = Pattern(FullCapture);
  const Case cases[] = {
      {"a good file on a disk with no room for the new one",
       [&] {
         WriteFile(dir_ / "small/good", good);
         return dir_ / "small/good";
       },
       "Disk full", good,
       [&](const std::string&) { EXPECT_EQ(Names(dir_ / "small"), std::vector<std::string>{"good"}); }},
      {"the same capture on a disk with room", [&] { return dir_ / "elsewhere"; }, "", full},
      {"an existing file on a read-only mount", [&] { return dir_ / "ro/kept"; }, CannotCreate, "old content"},
      {"a new file on a read-only mount", [&] { return dir_ / "ro/new"; }, CannotCreate, std::nullopt,
       [](const std::string& path) { EXPECT_FALSE(Exists(path)); }},
      {"a file mounted over its name, which no file can replace", [&] { return dir_ / "mounted"; }, "", full,
       [&](const std::string&) { EXPECT_EQ(ReadFile(dir_ / "source"), full) << "written in place"; }},
  };
  for (const Case& c : cases) Run(c, full);
}

// A file-size limit is not a full disk. Whatever the signal's disposition,
// the program lives on with its capture.
TEST_F(SaveTargetTest, AFileSizeLimitIsAnErrorOfItsOwnAndEndsNothing) {
  for (const auto disposition : {SIG_IGN, SIG_DFL}) {
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = signal(SIGXFSZ, disposition);
    rlimit limited = before;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Run({disposition == SIG_IGN ? "SIGXFSZ ignored" : "SIGXFSZ as it comes",
         [&] { return Good(dir_ / "limited"); }, "I/O error 1027", "old content"},
        Pattern(10000));
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
  }
}
