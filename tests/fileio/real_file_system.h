#pragma once
// Saving through the file output onto a real file system of each kind that
// people save to, made for each test on a loop device (tmpfs without one) and
// mounted in a private mount namespace. The cases are in
// real_file_system_cases.cpp; each test program names the kinds that its
// kernel mounts (ext4, xfs, btrfs and tmpfs on the host; vfat and exFAT in the
// guest).

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fileio/private_mounts.h"
#include "tests/fileio/save_through_output_file.h"
#include "tests/support/files.h"

struct FileSystemKind {
  const char* name;
  const char* mkfs = "";     // the command that makes it on an image, whose path follows; none for tmpfs
  const char* options = "";  // of the mount
  off_t imageSize = 0;
  bool keepsModes = false;      // each file has its own permission bits and owner
  bool acls = false;            // POSIX ACLs
  bool userAttributes = false;  // user.* extended attributes, tested where this is set
  bool hardLinks = false;
  bool unnamedFiles = false;  // O_TMPFILE
};

inline void PrintTo(const FileSystemKind& kind, std::ostream* out) { *out << kind.name; }
inline std::string KindName(const ::testing::TestParamInfo<FileSystemKind>& info) { return info.param.name; }

inline const FileSystemKind Ext4{.name = "ext4",
                                 .mkfs = "mkfs.ext4 -q -F -m 0",
                                 .imageSize = 8 << 20,
                                 .keepsModes = true,
                                 .acls = true,
                                 .userAttributes = true,
                                 .hardLinks = true,
                                 .unnamedFiles = true};
// 300 MB is the least that mkfs.xfs makes, and 109 MiB the least that
// mkfs.btrfs makes; the images stay sparse.
inline const FileSystemKind Xfs{.name = "xfs",
                                .mkfs = "mkfs.xfs -q -f",
                                .imageSize = 300 << 20,
                                .keepsModes = true,
                                .acls = true,
                                .userAttributes = true,
                                .hardLinks = true,
                                .unnamedFiles = true};
inline const FileSystemKind Btrfs{.name = "btrfs",
                                  .mkfs = "mkfs.btrfs -q -f",
                                  .imageSize = 128 << 20,
                                  .keepsModes = true,
                                  .acls = true,
                                  .userAttributes = true,
                                  .hardLinks = true,
                                  .unnamedFiles = true};
// Its user.* attributes came with Linux 6.6: not tested.
inline const FileSystemKind Tmpfs{.name = "tmpfs",
                                  .options = "size=2m,mode=0755",
                                  .keepsModes = true,
                                  .acls = true,
                                  .hardLinks = true,
                                  .unnamedFiles = true};
// vfat and exFAT give every file and every folder the mode of the mount: here
// files rw-rw-rw- and folders r-xr-xr-x, so that only root may create files
// and another user may still write them.
inline const FileSystemKind Vfat{
    .name = "vfat", .mkfs = "mkfs.fat", .options = "fmask=0111,dmask=0222", .imageSize = 4 << 20};
inline const FileSystemKind ExFat{
    .name = "exfat", .mkfs = "mkfs.exfat", .options = "fmask=0111,dmask=0222", .imageSize = 4 << 20};

// Runs a command through the shell, with the system's tools on its path; what
// it printed is in the error should it fail.
inline void RunTool(const std::string& command) {
  const std::string line = "PATH=/usr/sbin:/usr/bin:/sbin:/bin " + command + " 2>&1";
  FILE* out = popen(line.c_str(), "r");
  if (out == nullptr) Fail("popen");
  std::string printed;
  char chunk[256];
  while (const std::size_t got = fread(chunk, 1, sizeof chunk, out)) printed.append(chunk, got);
  const int status = pclose(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command + " failed: " + printed);
}

class RealFileSystemTest : public ::testing::TestWithParam<FileSystemKind> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
    const FileSystemKind& kind = GetParam();
    // Another user may reach the disk, as the cases that save as one need.
    if (chmod(dir_.Path().c_str(), 0755) != 0) Fail("chmod");
    std::filesystem::create_directory(Disk());
    mounts_.emplace();
    if (*kind.mkfs == '\0') {
      mounts_->Mount("portgrab-test", Disk(), kind.name, kind.options);
      return;
    }
    const std::string image = dir_ / "image";
    WriteFile(image, "");
    if (truncate(image.c_str(), kind.imageSize) != 0) Fail("truncate");
    RunTool(std::string(kind.mkfs) + " " + image);
    LoopDevice loop(image);
    mounts_->Mount(loop.Path(), Disk(), kind.name, kind.options);
  }

  std::string Disk() const { return dir_ / "disk"; }
  const FileSystemKind& Kind() const { return GetParam(); }

  // The names in the folder beside the file system's own.
  static std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names = Names(folder);
    std::erase(names, "lost+found");
    return names;
  }

  // Fills the disk until not one byte more fits (blocks reserved while the
  // file system can, then bytes written), then gives `room` bytes back where
  // the file system frees part of a file.
  void FillDisk(off_t room) {
    const std::string path = Disk() + "/filler";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) Fail("open the filler");
    off_t size = 0;
    for (off_t chunk = off_t{1} << 30; chunk >= 4096;) {
      if (fallocate(fd, 0, size, chunk) == 0) {
        size += chunk;
      } else if (errno == ENOSPC || errno == EFBIG) {
        chunk /= 2;
      } else if (errno == EOPNOTSUPP) {
        break;
      } else {
        Fail("fallocate the filler");
      }
    }
    static const char zeros[4096] = {};
    if (lseek(fd, 0, SEEK_END) < 0) Fail("lseek");
    for (std::size_t chunk = sizeof zeros; chunk >= 1;) {
      if (write(fd, zeros, chunk) > 0) continue;
      if (errno != ENOSPC) Fail("write the filler");
      chunk /= 2;
    }
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < room || ftruncate(fd, end - room) != 0 || fsync(fd) != 0) Fail("the filler");
    close(fd);
  }

  TempDir dir_;
  std::optional<PrivateMounts> mounts_;
};
