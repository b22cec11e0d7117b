#pragma once
// An output file: created always (an existing file is cut to length 0), written
// with one request, closed. Closed in every case by the time it is destroyed.

#include <cstddef>
#include <optional>
#include <string>

class FileSystem;

class OutputFile {
 public:
  // Opens the file for reading and writing, cut to length 0 when it exists,
  // created with the normal mode (0666 less the umask) when it does not; takes
  // no lock. Empty when the file cannot be created, for whatever reason.
  static std::optional<OutputFile> CreateAlways(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // One write request of exactly length bytes (also of 0). A refusal raises
  // EInOutError with the code of the system's error, a short write with
  // "Disk full"; the file is closed first in both cases and stays on disk.
  void Write(const void* data, std::size_t length);
  // Closes the file; a failed close raises EInOutError with code 1.
  void Close();

 private:
  OutputFile(FileSystem& system, int fd) : system_(system), fd_(fd) {}
  void CloseQuietly() noexcept;

  FileSystem& system_;
  int fd_;
};
