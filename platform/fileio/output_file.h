#pragma once
// An output file that replaces its target whole or not at all. The bytes go to
// a new file beside the target, unnamed where the file system allows (ext4,
// xfs, btrfs, tmpfs) and named .portgrab-XXXXXXXX elsewhere (vfat, exFAT). It
// takes the target's permissions, owner, ACL and user.* attributes, and its
// name only once it is complete and on the disk.
//
// Where no new file can take the target's place (the folder allows no new
// file or no replacing, a full disk has no room for one, the target has other
// hard links, or its mode or attributes cannot be given), the target is
// written in place instead, once room for the new length is known to be there.
//
// Closed in every case by the time it is destroyed; a new file that never took
// the target's name is removed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fileio/descriptor.h"
#include "platform/fileio/save_target.h"

class FileSystem;

class OutputFile {
 public:
  // Checks the target and opens the file that the bytes go to, for reading and
  // writing, taking no lock. A new file gets the normal mode (0666 less the
  // umask); one that replaces a file gets its permission bits (set-user-ID and
  // set-group-ID apart), and its owner where we may set it. Empty, with the
  // target as it was, when the file cannot be created, for whatever reason
  // (see FindSaveTarget).
  static std::optional<OutputFile> CreateAlways(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Writes all length bytes, starting with one request of exactly that many
  // (also of 0) and going on with the rest after a short write. The bytes
  // must stay as they are until Close. A refusal raises EInOutError with the
  // code of the system's error, a write that makes no progress or a disk
  // without room for them "Disk full"; the file is closed first, and the
  // target left as it was (written in place, it keeps what was written only
  // when the disk itself fails the write after the room was reserved).
  void Write(const void* data, std::size_t length);
  // Puts the bytes on the disk, closes the file and gives it the target's
  // name, and puts that name on the disk too. A failed close raises
  // EInOutError with code 1; any other failure with the code of the
  // system's error.
  void Close();

 private:
  enum class Beside { Created, Refused, Failed };

  OutputFile(FileSystem& system, SaveTarget target) : system_(system), target_(std::move(target)) {}
  Beside CreateBeside();
  int OpenNewFile(const std::string& folder, mode_t mode);
  bool TakeOverTargetsAttributes();
  int NameNewFile();
  void SyncFolder();
  int WriteAll(int fd, std::string_view bytes);
  void WriteInPlace();
  void CloseInPlace();
  [[noreturn]] void Fail(int code);
  void RemoveNewFile() noexcept;
  void Discard() noexcept;

  FileSystem& system_;
  SaveTarget target_;
  Descriptor newFile_;   // closed when the target is written in place
  std::string newPath_;  // set while a new file of ours has a name
  std::string_view bytes_;
};
