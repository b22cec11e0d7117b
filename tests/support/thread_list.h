#pragma once
// The process's threads as the kernel lists them, and its open descriptors.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Entries of a /proc/self folder: open descriptors, or threads by id.
inline std::set<std::string> Entries(const char* folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder)) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}
// Less the one that reading the folder takes.
inline int OpenDescriptors() { return static_cast<int>(Entries("/proc/self/fd").size()) - 1; }
// Whether the descriptor number is open in this process.
inline bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
// The process's descriptors open on this path, in no order.
inline std::vector<int> DescriptorsOn(const std::string& path) {
  std::vector<int> found;
  for (const std::string& fd : Entries("/proc/self/fd")) {
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path)
      found.push_back(std::stoi(fd));
  }
  return found;
}
// The threads before a test starts any. One thread is started and ended
// first, since a sanitizer may add a helper thread of its own at the first
// start. A thread that has ended can stay listed for a moment after it was
// joined, so later checks wait for new threads to go, by id.
inline std::set<std::string> ThreadsAtRest() {
  std::thread([] {}).join();
  return Entries("/proc/self/task");
}
// How many threads of the process bear this name (the serial component names
// its watcher "serial watcher").
inline int ThreadsNamed(const std::string& name) {
  int found = 0;
  for (const std::string& tid : Entries("/proc/self/task")) {
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++found;
  }
  return found;
}
