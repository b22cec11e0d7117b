// Saving into a folder that all may write, where another user has planted
// links and files: a save follows a link only where the kernel follows it
// for any program (fs.protected_symlinks), and opens a file that is there
// only where the kernel lets any program create over it (fs.protected_regular).
// Run as root, which acts as both users and sets the kernel's protections.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/fileio/save_through_output_file.h"
#include "tests/support/file_user.h"
#include "tests/support/files.h"

namespace {

const std::string CannotCreate = "Can't create outputfile!";
const std::string Capture("captured\0\r\n\xff", 12);

// The user who saves; nobody (65534) plants the links.
constexpr uid_t Victim = 4242;
constexpr gid_t VictimGroup = 4242;
constexpr uid_t Root = 0;

// One of the kernel's file protections (/proc/sys/fs), set for the test's
// time and then put back as it was.
class ScopedProtection {
 public:
  ScopedProtection(const std::string& name, const std::string& value) : path_("/proc/sys/fs/" + name) {
    std::ifstream in(path_);
    in >> old_;
    ok_ = in && Write(value);
  }
  ~ScopedProtection() {
    if (ok_) Write(old_);
  }
  ScopedProtection(const ScopedProtection&) = delete;
  ScopedProtection& operator=(const ScopedProtection&) = delete;

  bool Ok() const { return ok_; }

 private:
  bool Write(const std::string& value) const {
    std::ofstream out(path_);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out);
  }

  std::string path_;
  std::string old_;
  bool ok_ = false;
};

// What a case puts in the test's folder before the save: a link, or a file
// of its own (linkTo null), with its owner.
struct Planted {
  const char* path;
  const char* linkTo;  // from the test's folder
  uid_t owner;
};

struct Case {
  const char* name;
  std::vector<Planted> planted;
  const char* saveAs;  // the name confirmed in the dialog
  const char* lands;   // the file that the save writes where it goes through
  bool goesThroughWhenProtected;
};

void Own(const std::string& path, uid_t owner) {
  if (lchown(path.c_str(), owner, owner) != 0) Fail("lchown");
}

// The folders of one case: the victim's home with a file of theirs, a sticky
// folder that all may write (as /tmp), and one that all may write without
// the sticky bit, both root's.
void MakeFolders(const TempDir& dir) {
  if (chmod(dir.Path().c_str(), 0755) != 0) Fail("chmod");
  const auto folder = [&](const char* name, mode_t mode, uid_t owner) {
    std::filesystem::create_directory(dir / name);
    if (chmod((dir / name).c_str(), mode) != 0) Fail("chmod");
    Own(dir / name, owner);
  };
  folder("home", 0755, Victim);
  folder("sticky", 01777, Root);
  folder("shared", 0777, Root);
  WriteFile(dir / "home/notes.txt", "notes");
  Own(dir / "home/notes.txt", Victim);
}

void Plant(const TempDir& dir, const Planted& planted) {
  const std::string path = dir / planted.path;
  if (planted.linkTo == nullptr) {
    WriteFile(path, "theirs");
    if (chmod(path.c_str(), 0666) != 0) Fail("chmod");
  } else if (symlink((dir / planted.linkTo).c_str(), path.c_str()) != 0) {
    Fail("symlink");
  }
  Own(path, planted.owner);
}

std::optional<std::string> Content(const std::string& path) {
  if (!Exists(path)) return std::nullopt;
  return ReadFile(path);
}

void SaveThrough(const Case& c, bool goesThrough) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  MakeFolders(dir);
  for (const Planted& planted : c.planted) Plant(dir, planted);
  const std::optional<std::string> before = Content(dir / c.lands);

  std::string shown;
  {
    ScopedFileUser victim(Victim, VictimGroup);
    shown = SaveThroughOutputFile(dir / c.saveAs, Capture);
  }

  if (goesThrough) {
    EXPECT_EQ(shown, "");
    EXPECT_EQ(Content(dir / c.lands), Capture);
  } else {
    EXPECT_EQ(shown, CannotCreate);
    EXPECT_EQ(Content(dir / c.lands), before) << "the save went where the kernel goes not";
  }
  for (const Planted& planted : c.planted) {
    if (planted.linkTo == nullptr) continue;
    EXPECT_EQ(std::filesystem::read_symlink(dir / planted.path), dir / planted.linkTo) << "a link stays a link";
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".portgrab-", 0), 0u) << "left behind: " << entry.path();
  }
}

}  // namespace

// With the protections on (Debian's settings), a planted link or file is
// refused as a shell's ">" refuses it; with them off, the kernel follows and
// opens everything, and so does a save.
TEST(SaveLinksTest, APlantedLinkIsFollowedOnlyWhereTheKernelFollowsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to save as one user through another user's links";
  const Case cases[] = {
      {"another user's link to the victim's file",
       {{"sticky/cap.bin", "home/notes.txt", Nobody}},
       "sticky/cap.bin",
       "home/notes.txt",
       false},
      {"another user's link to no file yet, in the victim's home",
       {{"sticky/cap.bin", "home/new.txt", Nobody}},
       "sticky/cap.bin",
       "home/new.txt",
       false},
      {"the victim's own link to a link of another user",
       {{"sticky/theirs", "home/notes.txt", Nobody}, {"sticky/cap.bin", "sticky/theirs", Victim}},
       "sticky/cap.bin",
       "home/notes.txt",
       false},
      {"another user's file", {{"sticky/cap.bin", nullptr, Nobody}}, "sticky/cap.bin", "sticky/cap.bin", false},
      {"the victim's own link",
       {{"sticky/cap.bin", "home/notes.txt", Victim}},
       "sticky/cap.bin",
       "home/notes.txt",
       true},
      {"the victim's own link to no file yet",
       {{"sticky/cap.bin", "home/new.txt", Victim}},
       "sticky/cap.bin",
       "home/new.txt",
       true},
      {"a link of the folder's owner",
       {{"sticky/cap.bin", "home/notes.txt", Root}},
       "sticky/cap.bin",
       "home/notes.txt",
       true},
      {"a file of the folder's owner",
       {{"sticky/cap.bin", nullptr, Root}},
       "sticky/cap.bin",
       "sticky/cap.bin",
       true},
      {"another user's link in a folder that is not sticky",
       {{"shared/cap.bin", "home/notes.txt", Nobody}},
       "shared/cap.bin",
       "home/notes.txt",
       true},
      // The kernel judges only the links that the name itself ends in.
      {"another user's link to the victim's folder, on the way",
       {{"sticky/home", "home", Nobody}},
       "sticky/home/notes.txt",
       "home/notes.txt",
       true},
  };
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "protections on" : "protections off");
    ScopedProtection symlinks("protected_symlinks", on ? "1" : "0");
    ScopedProtection regular("protected_regular", on ? "2" : "0");
    if (!symlinks.Ok() || !regular.Ok()) GTEST_SKIP() << "cannot set the kernel's protections in /proc/sys/fs";
    for (const Case& c : cases) SaveThrough(c, on ? c.goesThroughWhenProtected : true);
  }
}
