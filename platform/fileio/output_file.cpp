#include "platform/fileio/output_file.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/base/retry.h"
#include "platform/fileio/file_system.h"
#include "platform/fileio/in_out_error.h"

std::optional<OutputFile> OutputFile::CreateAlways(const std::string& path) {
  FileSystem& system = FileSystem::Current();
  // No O_EXCL and no lock: other programs may open the file meanwhile. O_NOCTTY
  // so that a terminal chosen as the file never becomes ours.
  constexpr int Flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
  const int fd = RetryOnInterrupt([&] { return system.Open(path.c_str(), Flags, 0666); });
  if (fd < 0) return std::nullopt;
  return OutputFile(system, fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : system_(other.system_), fd_(std::exchange(other.fd_, -1)) {}

OutputFile::~OutputFile() { CloseQuietly(); }

void OutputFile::Write(const void* data, std::size_t length) {
  const ssize_t written = RetryOnInterrupt([&] { return system_.Write(fd_, data, length); });
  if (written < 0) {
    const int error = errno;  // before the close can change it
    CloseQuietly();
    throw EInOutError(InOutErrorCode(error));
  }
  if (static_cast<std::size_t>(written) < length) {
    CloseQuietly();
    throw EInOutError(DiskFullCode);
  }
}

void OutputFile::Close() {
  // Not retried on EINTR: Linux has released the descriptor whatever close returns.
  if (system_.Close(std::exchange(fd_, -1)) != 0) throw EInOutError(CloseFailedCode);
}

// Where an error is already on its way out: a failing close has nothing to add.
void OutputFile::CloseQuietly() noexcept {
  if (fd_ >= 0) system_.Close(std::exchange(fd_, -1));
}
