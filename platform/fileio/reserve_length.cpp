#include "platform/fileio/reserve_length.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>

#include "platform/base/retry.h"
#include "platform/fileio/file_system.h"

namespace {

// Free space for the blocks that the file needs beyond those it has.
int CountFreeSpace(FileSystem& system, int fd, const struct stat& info, std::size_t length) {
  struct statfs disk;
  if (system.Fstatfs(fd, &disk) != 0) return errno;
  const unsigned long long block = disk.f_bsize > 0 ? static_cast<unsigned long long>(disk.f_bsize) : 512;
  const unsigned long long needed = (length + block - 1) / block * block;
  const unsigned long long held = static_cast<unsigned long long>(info.st_blocks) * 512;
  if (needed > held && needed - held > static_cast<unsigned long long>(disk.f_bavail) * block) return ENOSPC;
  return 0;
}

}  // namespace

int ReserveLength(FileSystem& system, int fd, const struct stat& info, std::size_t length) {
  if (length == 0) return 0;
  // A write past the limit would stop there, with the old bytes before it overwritten.
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur)
    return EFBIG;
  // KEEP_SIZE: blocks are added, the length and every byte stay. (glibc's
  // posix_fallocate would, where the file system cannot, write into the file.)
  const off_t end = static_cast<off_t>(length);
  if (RetryOnInterrupt([&] { return system.Fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, end); }) == 0) return 0;
  const int error = errno;
  if (error == EOPNOTSUPP) return CountFreeSpace(system, fd, info, length);
  // A reservation that ran out part of the way keeps what it got beyond the
  // end of the file; cutting the file to its own length gives that back.
  if (error == ENOSPC || error == EDQUOT) RetryOnInterrupt([&] { return system.Ftruncate(fd, info.st_size); });
  return error;
}
