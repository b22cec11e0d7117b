#include "platform/serial/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/serial/serial_system.h"

namespace {

// The FHS's form: the number in ASCII, ten characters wide, and a newline
// (some programs write their name and user after it). An old binary lock
// holds it as four bytes, any of which may be a newline or a digit: four
// bytes that are not a number in text are one in binary.
pid_t HolderOf(const std::string& text) {
  const std::size_t first = std::min(text.find_first_not_of(' '), text.size());
  pid_t number = 0;
  const auto [end, status] = std::from_chars(text.data() + first, text.data() + text.size(), number);
  const std::string_view rest(end, text.data() + text.size() - end);
  if (status == std::errc() && (rest.empty() || rest.front() == '\n' || rest.front() == ' ')) return number;
  if (text.size() == sizeof(int)) {
    int binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    return binary;
  }
  return 0;
}

// Whether the process that the lock names is alive and not us. A number
// that names no process (or none at all) is a lock left behind.
bool HeldByAnother(pid_t holder) {
  if (holder <= 0 || holder == getpid()) return false;
  return kill(holder, 0) == 0 || errno == EPERM;
}

std::string PathFor(SerialSystem& system, std::string_view node) {
  return system.LockFolder() + "/LCK.." + std::string(node.substr(node.rfind('/') + 1));
}

}  // namespace

bool LockFile::HeldElsewhere(SerialSystem& system, std::string_view node) {
  std::string text;
  if (system.ReadText(PathFor(system, node).c_str(), text)) return HeldByAnother(HolderOf(text));
  return errno != ENOENT && errno != ENOTDIR;  // there, and not ours to read
}

int LockFile::Take(SerialSystem& system, std::string_view node, LockFile& lock) {
  const std::string path = PathFor(system, node);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
      close(fd);
      if (!written) {
        unlink(path.c_str());
        return 0;
      }
      lock = LockFile();
      lock.path_ = path;
      return 0;
    }
    if (errno != EEXIST) return 0;  // the folder does not let us
    std::string text;
    if (!system.ReadText(path.c_str(), text)) {
      if (errno == ENOENT) continue;  // let go meanwhile
      return EAGAIN;                  // a lock that we cannot read is no lock of ours to break
    }
    if (HeldByAnother(HolderOf(text))) return EAGAIN;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return 0;
  }
  return 0;
}

LockFile::~LockFile() {
  if (Held()) unlink(path_.c_str());
}

LockFile::LockFile(LockFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (Held()) unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}
