#include "platform/fileio/output_file.h"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <utility>

#include "platform/base/retry.h"
#include "platform/fileio/file_attributes.h"
#include "platform/fileio/file_size_signal.h"
#include "platform/fileio/file_system.h"
#include "platform/fileio/in_out_error.h"
#include "platform/fileio/reserve_length.h"

// A save, from the top:
//   CreateAlways  finds the target and opens a new file beside it that takes
//                 all the target has, or else chooses to write the target in place;
//   Write         writes the new file; in place, it reserves the room first,
//                 then writes over the old bytes and cuts the file to length;
//   Close         puts the new file on the disk, names it, renames it over the
//                 target and puts the folder on the disk; in place, it puts
//                 the target on the disk.

namespace {

// Short, so that a target's name of any length leaves room for it.
std::string NewFileName(const std::string& folder) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string name = folder + "/.portgrab-";
  for (int i = 0; i < 8; ++i) name += Letters[random() % (sizeof Letters - 1)];
  return name;
}

// No new file may go beside the target (the folder is closed to us, or a full
// disk has no room for one more), which may still be written in place.
bool NoNewFile(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT;
}
bool ReplacingRefused(int error) { return error == EACCES || error == EPERM || error == EBUSY; }
// The file system makes no unnamed files (vfat, exFAT); a kernel older than
// O_TMPFILE opens the folder itself, which cannot be written.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR; }

}  // namespace

std::optional<OutputFile> OutputFile::CreateAlways(const std::string& path) {
  FileSystem& system = FileSystem::Current();
  std::optional<SaveTarget> target = FindSaveTarget(system, path);
  if (!target) return std::nullopt;
  OutputFile file(system, std::move(*target));
  // Its other names would keep the old bytes if it were replaced.
  if (file.target_.Exists() && file.target_.info.st_nlink > 1) return file;
  if (file.CreateBeside() == Beside::Failed) return std::nullopt;
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : system_(other.system_),
      target_(std::move(other.target_)),
      newFile_(std::move(other.newFile_)),
      newPath_(std::exchange(other.newPath_, {})),
      bytes_(other.bytes_) {}

OutputFile::~OutputFile() { Discard(); }

// Refused: the target is to be written in place.
OutputFile::Beside OutputFile::CreateBeside() {
  const bool replacing = target_.Exists();
  // Set-user-ID and set-group-ID are not carried over: a capture is data.
  const mode_t mode = replacing ? (target_.info.st_mode & 0777) : 0666;
  const int fd = OpenNewFile(FolderOf(target_.path), mode);
  if (fd < 0) return replacing && NoNewFile(errno) ? Beside::Refused : Beside::Failed;
  newFile_ = Descriptor(system_, fd);
  if (!replacing || TakeOverTargetsAttributes()) return Beside::Created;
  RemoveNewFile();
  return Beside::Refused;
}

// The new file, or -1 with errno set: unnamed where the file system allows,
// so that nothing of ours stays behind should the program die before the
// end; elsewhere under a name of its own.
int OutputFile::OpenNewFile(const std::string& folder, mode_t mode) {
  const int fd =
      RetryOnInterrupt([&] { return system_.Open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
  if (fd >= 0 || !NoUnnamedFiles(errno)) return fd;
  // O_EXCL: never a file or link that someone else put there.
  constexpr int Flags = O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = NewFileName(folder);
    const int named = RetryOnInterrupt([&] { return system_.Open(name.c_str(), Flags, mode); });
    if (named >= 0) {
      newPath_ = std::move(name);
      return named;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// False where the new file cannot keep all that the target has.
bool OutputFile::TakeOverTargetsAttributes() {
  const int fd = newFile_.Get();
  // Only root may give a file away; a member of the target's group may still
  // give it that group. Otherwise the file becomes ours, as any file we create.
  if (system_.Fchown(fd, target_.info.st_uid, target_.info.st_gid) != 0) {
    system_.Fchown(fd, static_cast<uid_t>(-1), target_.info.st_gid);
  }
  // The umask may have taken bits away. A file system that keeps no such bits
  // keeps them for the target only if it is written in place.
  return system_.Fchmod(fd, target_.info.st_mode & 0777) == 0 &&
         CopyFileAttributes(system_, target_.existing.Get(), fd);
}

void OutputFile::Write(const void* data, std::size_t length) {
  bytes_ = std::string_view(static_cast<const char*>(data), length);
  if (!newFile_.IsOpen()) {
    WriteInPlace();
    return;
  }
  if (const int code = WriteAll(newFile_.Get(), bytes_)) Fail(code);
}

// No old byte changes before the room for the new ones is there.
void OutputFile::WriteInPlace() {
  const int fd = target_.existing.Get();
  if (const int error = ReserveLength(system_, fd, target_.info, bytes_.size())) Fail(InOutErrorCode(error));
  if (const int code = WriteAll(fd, bytes_)) Fail(code);
  if (RetryOnInterrupt([&] { return system_.Ftruncate(fd, static_cast<off_t>(bytes_.size())); }) != 0)
    Fail(InOutErrorCode(errno));
}

// 0 once every byte is written, or the code of the error.
int OutputFile::WriteAll(int fd, std::string_view bytes) {
  HeldFileSizeSignal held;
  std::size_t done = 0;
  do {
    const std::string_view rest = bytes.substr(done);
    const ssize_t written = RetryOnInterrupt([&] { return system_.Write(fd, rest.data(), rest.size()); });
    if (written < 0) return InOutErrorCode(errno);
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
  if (RetryOnInterrupt([&] { return system_.Fsync(newFile_.Get()); }) != 0) Fail(InOutErrorCode(errno));
  if (newPath_.empty()) {
    if (const int error = NameNewFile()) Fail(InOutErrorCode(error));
  }
  if (newFile_.Close() != 0) Fail(CloseFailedCode);
  if (system_.Rename(newPath_.c_str(), target_.path.c_str()) != 0) {
    const int error = errno;
    RemoveNewFile();
    // A sticky folder keeps others' files from being replaced, and a file
    // mounted over its name cannot be: both may still be written.
    if (!target_.Exists() || !ReplacingRefused(error)) Fail(InOutErrorCode(error));
    WriteInPlace();
    CloseInPlace();
    return;
  }
  newPath_.clear();
  target_.existing.CloseQuietly();  // nothing was written through it
  SyncFolder();
}

// The unnamed new file, complete and on the disk, linked in beside the target
// under a name of its own, for the rename (a link cannot replace a file).
// 0, or the errno.
int OutputFile::NameNewFile() {
  const std::string self = "/proc/self/fd/" + std::to_string(newFile_.Get());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = NewFileName(FolderOf(target_.path));
    int linked = system_.Linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, a process that may read any file can still link the descriptor itself.
    if (linked != 0 && errno == ENOENT) {
      linked = system_.Linkat(newFile_.Get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    }
    if (linked == 0) {
      newPath_ = std::move(name);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// The rename on the disk as well: a power cut after the save cannot bring the
// old file back.
void OutputFile::SyncFolder() {
  const std::string folder = FolderOf(target_.path);
  constexpr int Flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  Descriptor opened(system_, RetryOnInterrupt([&] { return system_.Open(folder.c_str(), Flags, 0); }));
  if (!opened.IsOpen() || RetryOnInterrupt([&] { return system_.Fsync(opened.Get()); }) != 0)
    Fail(InOutErrorCode(errno));
}

void OutputFile::CloseInPlace() {
  if (RetryOnInterrupt([&] { return system_.Fsync(target_.existing.Get()); }) != 0) Fail(InOutErrorCode(errno));
  if (target_.existing.Close() != 0) Fail(CloseFailedCode);
}

// Ends a save that failed: every file closed, a new file of ours removed, and
// the error on its way to the report.
void OutputFile::Fail(int code) {
  Discard();
  throw EInOutError(code);
}

void OutputFile::RemoveNewFile() noexcept {
  newFile_.CloseQuietly();
  if (!newPath_.empty()) system_.Unlink(std::exchange(newPath_, {}).c_str());
}

void OutputFile::Discard() noexcept {
  RemoveNewFile();
  target_.existing.CloseQuietly();
}
