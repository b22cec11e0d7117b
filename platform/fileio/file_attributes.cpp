#include "platform/fileio/file_attributes.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fileio/file_system.h"

namespace {

// The ACL that stands for the permissions; as an attribute it is copied whole.
constexpr char AccessAcl[] = "system.posix_acl_access";
constexpr std::string_view UserPrefix = "user.";

// The file has no such attribute, or its file system keeps none.
bool NoneThere(int error) { return error == ENODATA || error == EOPNOTSUPP; }

// What a call that is asked for the size first (getxattr, listxattr) returns,
// asked again should the value have grown in between. Empty with errno set
// when it fails.
template <class Call>
std::optional<std::vector<char>> ReadSized(Call call) {
  std::vector<char> buffer;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(size));
    const ssize_t got = call(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<char>> ReadAttribute(FileSystem& system, int fd, const char* name) {
  return ReadSized([&](char* value, std::size_t size) { return system.Fgetxattr(fd, name, value, size); });
}

bool CopyAcl(FileSystem& system, int from, int to) {
  if (const auto acl = ReadAttribute(system, from, AccessAcl))
    return system.Fsetxattr(to, AccessAcl, acl->data(), acl->size(), 0) == 0;
  if (!NoneThere(errno)) return false;
  return system.Fremovexattr(to, AccessAcl) == 0 || NoneThere(errno);
}

bool CopyUserAttributes(FileSystem& system, int from, int to) {
  const auto names = ReadSized([&](char* list, std::size_t size) { return system.Flistxattr(from, list, size); });
  if (!names) return NoneThere(errno);
  // The names follow one another, each ended by a NUL.
  for (std::size_t start = 0; start < names->size();) {
    const char* const name = names->data() + start;
    start += std::strlen(name) + 1;
    if (!std::string_view(name).starts_with(UserPrefix)) continue;
    const auto value = ReadAttribute(system, from, name);
    if (!value) {
      if (errno == ENODATA) continue;  // removed since the list was read
      return false;
    }
    if (system.Fsetxattr(to, name, value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

}  // namespace

bool CopyFileAttributes(FileSystem& system, int from, int to) {
  return CopyAcl(system, from, to) && CopyUserAttributes(system, from, to);
}
