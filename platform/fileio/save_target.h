#pragma once
// Where a save goes: the named path with its symbolic links followed where the
// kernel follows them, and the file already there, if any, checked to be a
// regular file and open for writing.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/fileio/descriptor.h"

class FileSystem;

struct SaveTarget {
  std::string path;       // with every symbolic link followed
  Descriptor existing;    // the file there, open read-write; closed when there is none
  struct stat info = {};  // of the existing file

  bool Exists() const { return existing.IsOpen(); }
};

// Empty when nothing can be saved under the name: it is empty or ends in "/",
// a link cannot be followed or the kernel would not follow it (another user's
// in /tmp, say), the file there is not a regular file (a FIFO, socket, device
// or folder) or the kernel does not let it be opened for reading and writing
// and created over.
// Nothing is written, and no open can block: a special file is refused before
// it is opened, and one swapped in meanwhile is opened without waiting.
std::optional<SaveTarget> FindSaveTarget(FileSystem& system, std::string path);

// The folder of a path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);
