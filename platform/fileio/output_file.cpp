#include "platform/fileio/output_file.h"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <utility>

#include "platform/base/retry.h"
#include "platform/fileio/file_size_signal.h"
#include "platform/fileio/file_system.h"
#include "platform/fileio/in_out_error.h"

namespace {

// Short, so that a target's name of any length leaves room for it.
std::string NewFileName(const std::string& folder) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name = folder + "/.portgrab-";
  for (int i = 0; i < 8; ++i) name += Letters[random() % (sizeof Letters - 1)];
  return name;
}

// The folder lets us write the target but not put a file beside it or in its place.
bool FolderRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }
bool ReplacingRefused(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

}  // namespace

std::optional<OutputFile> OutputFile::CreateAlways(const std::string& path) {
  FileSystem& system = FileSystem::Current();
  std::optional<SaveTarget> target = FindSaveTarget(system, path);
  if (!target) return std::nullopt;
  OutputFile file(system, std::move(*target));
  switch (file.CreateBeside()) {
    case Beside::Created:
      return file;
    case Beside::Refused:
      // Cut to length 0 as it is opened, as any file written in place.
      if (RetryOnInterrupt([&] { return system.Ftruncate(file.target_.existing.Get(), 0); }) != 0)
        return std::nullopt;
      return file;
    case Beside::Failed:
      break;
  }
  return std::nullopt;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : system_(other.system_),
      target_(std::move(other.target_)),
      newFile_(std::move(other.newFile_)),
      newPath_(std::exchange(other.newPath_, {})),
      bytes_(other.bytes_) {}

OutputFile::~OutputFile() { Discard(); }

OutputFile::Beside OutputFile::CreateBeside() {
  const bool replacing = target_.Exists();
  const mode_t mode = replacing ? (target_.info.st_mode & 0777) : 0666;
  const std::string folder = FolderOf(target_.path);
  // O_EXCL: never a file or link that someone else put there.
  constexpr int Flags = O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = NewFileName(folder);
    const int fd = RetryOnInterrupt([&] { return system_.Open(name.c_str(), Flags, mode); });
    if (fd < 0) {
      const int error = errno;
      if (error == EEXIST) continue;
      return replacing && FolderRefuses(error) ? Beside::Refused : Beside::Failed;
    }
    newFile_ = Descriptor(system_, fd);
    newPath_ = std::move(name);
    if (!replacing) return Beside::Created;
    // Only root may give a file away; a member of the target's group may still
    // give it that group. Otherwise the file becomes ours, as any file we create.
    if (system_.Fchown(fd, target_.info.st_uid, target_.info.st_gid) != 0) {
      system_.Fchown(fd, static_cast<uid_t>(-1), target_.info.st_gid);
    }
    // The umask may have taken bits away. A file system that keeps no such bits
    // keeps them for the target only if it is written in place.
    if (system_.Fchmod(fd, mode) == 0) return Beside::Created;
    RemoveNewFile();
    return Beside::Refused;
  }
  return Beside::Failed;
}

void OutputFile::Write(const void* data, std::size_t length) {
  bytes_ = std::string_view(static_cast<const char*>(data), length);
  const int code = WriteAll(newFile_.IsOpen() ? newFile_.Get() : target_.existing.Get(), bytes_);
  if (code != 0) {
    Discard();
    throw EInOutError(code);
  }
}

// 0 once every byte is written, or the code of the error.
int OutputFile::WriteAll(int fd, std::string_view bytes) {
  HeldFileSizeSignal held;
  std::size_t done = 0;
  do {
    const std::string_view rest = bytes.substr(done);
    const ssize_t written = RetryOnInterrupt([&] { return system_.Write(fd, rest.data(), rest.size()); });
    if (written < 0) {
      const int error = errno;
      return InOutErrorCode(error);
    }
    if (written == 0 && !rest.empty()) return DiskFullCode;
    done += static_cast<std::size_t>(written);
  } while (done < bytes.size());
  return 0;
}

void OutputFile::Close() {
  if (!newFile_.IsOpen()) {
    CloseInPlace();
    return;
  }
  // On the disk before it takes the target's name: after a crash the name
  // holds one whole file, the old or the new.
  if (RetryOnInterrupt([&] { return system_.Fsync(newFile_.Get()); }) != 0) {
    const int error = errno;
    Discard();
    throw EInOutError(InOutErrorCode(error));
  }
  if (newFile_.Close() != 0) {
    Discard();
    throw EInOutError(CloseFailedCode);
  }
  if (system_.Rename(newPath_.c_str(), target_.path.c_str()) != 0) {
    const int error = errno;
    RemoveNewFile();
    // A sticky folder keeps others' files from being replaced, and a file
    // mounted over its name cannot be: both may still be written.
    if (target_.Exists() && ReplacingRefused(error)) {
      ReplaceInPlace();
      return;
    }
    Discard();
    throw EInOutError(InOutErrorCode(error));
  }
  newPath_.clear();
  target_.existing.CloseQuietly();  // nothing was written through it
}

void OutputFile::ReplaceInPlace() {
  const int fd = target_.existing.Get();
  if (RetryOnInterrupt([&] { return system_.Ftruncate(fd, 0); }) != 0) {
    const int error = errno;
    Discard();
    throw EInOutError(InOutErrorCode(error));
  }
  const int code = WriteAll(fd, bytes_);
  if (code != 0) {
    Discard();
    throw EInOutError(code);
  }
  CloseInPlace();
}

void OutputFile::CloseInPlace() {
  if (RetryOnInterrupt([&] { return system_.Fsync(target_.existing.Get()); }) != 0) {
    const int error = errno;
    Discard();
    throw EInOutError(InOutErrorCode(error));
  }
  if (target_.existing.Close() != 0) throw EInOutError(CloseFailedCode);
}

void OutputFile::RemoveNewFile() noexcept {
  newFile_.CloseQuietly();
  if (!newPath_.empty()) system_.Unlink(std::exchange(newPath_, {}).c_str());
}

void OutputFile::Discard() noexcept {
  RemoveNewFile();
  target_.existing.CloseQuietly();
}
