#pragma once
// What /proc tells of a process and the device nodes it holds, read as any
// tool reads it: looking through a descriptor of our own would raise DTR and
// RTS, as every open() of a serial device does, or take a lock of our own.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A device node as a file: its inode, which outlives its name. A node that
// goes away and comes back is another inode, even under the same name and
// device number.
struct NodeFile {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const NodeFile&) const = default;
};

// The node's file now; an empty NodeFile when it is not there.
inline NodeFile FileOf(const std::string& node) {
  struct stat info{};
  return stat(node.c_str(), &info) == 0 ? NodeFile{info.st_dev, info.st_ino} : NodeFile{};
}

// What the process's descriptors open on that file point at, as /proc shows
// them ("/dev/ttyACM0 (deleted)" once the node has gone).
inline std::vector<std::string> DescriptorsOn(pid_t pid, const NodeFile& file) {
  std::vector<std::string> found;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    const std::string link = folder + "/" + entry->d_name;
    struct stat info{};
    if (entry->d_name[0] == '.' || stat(link.c_str(), &info) != 0) continue;
    if (NodeFile{info.st_dev, info.st_ino} != file) continue;
    char target[256] = {};
    const bool named = readlink(link.c_str(), target, sizeof target - 1) > 0;
    found.push_back(std::string(entry->d_name) + " -> " + (named ? target : "(closed meanwhile)"));
  }
  if (dir != nullptr) closedir(dir);
  return found;
}

// Whether the process holds a flock on that file. /proc/locks names a file by
// its file system's device, in hexadecimal, and its inode:
// "1: FLOCK  ADVISORY  WRITE 123 00:05:87 0 EOF".
inline bool HoldsFlock(pid_t pid, const NodeFile& file) {
  char name[64];
  std::snprintf(name, sizeof name, "%02x:%02x:%lu", major(file.dev), minor(file.dev),
                static_cast<unsigned long>(file.ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string index, kind, mode, access, holder, where;
    fields >> index >> kind >> mode >> access >> holder >> where;
    if (kind == "FLOCK" && holder == std::to_string(pid) && where == name) return true;
  }
  return false;
}

inline std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : "; ") + item;
  return text.empty() ? "(none)" : text;
}
