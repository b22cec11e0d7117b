#pragma once
// An output file that replaces its target whole or not at all: the bytes go
// to a new file beside the target, which takes the target's name only once it
// is complete and on the disk. Where the target's folder allows no new file
// (or no replacing) but the target itself may be written, it is written in
// place. Closed in every case by the time it is destroyed; a new file that
// never took the target's name is removed.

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
  // umask); one that replaces a file gets its permission bits, and its owner
  // where we may set it. Empty, with the target as it was, when the file
  // cannot be created, for whatever reason (see FindSaveTarget).
  static std::optional<OutputFile> CreateAlways(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Writes all length bytes, starting with one request of exactly that many
  // (also of 0) and going on with the rest after a short write. The bytes
  // must stay as they are until Close. A refusal raises EInOutError with the
  // code of the system's error, a write that makes no progress "Disk full";
  // the file is closed first, and the target left as it was (or, written in
  // place, with what was written).
  void Write(const void* data, std::size_t length);
  // Puts the bytes on the disk, closes the file and gives it the target's
  // name. A failed close raises EInOutError with code 1; a failed flush or
  // rename raises it with the code of the system's error.
  void Close();

 private:
  enum class Beside { Created, Refused, Failed };

  OutputFile(FileSystem& system, SaveTarget target) : system_(system), target_(std::move(target)) {}
  Beside CreateBeside();
  int WriteAll(int fd, std::string_view bytes);
  void ReplaceInPlace();
  void CloseInPlace();
  void RemoveNewFile() noexcept;
  void Discard() noexcept;

  FileSystem& system_;
  SaveTarget target_;
  Descriptor newFile_;
  std::string newPath_;  // set while a new file of ours exists under that name
  std::string_view bytes_;
};
