#pragma once
// An open file descriptor of file output, closed through its system when it is
// destroyed.

#include <utility>

#include "platform/fileio/file_system.h"

class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(FileSystem& system, int fd) : system_(&system), fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : system_(other.system_), fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      CloseQuietly();
      system_ = other.system_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { CloseQuietly(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Closes it and returns what close returned, errno as close left it. Not
  // retried on EINTR: Linux has released the descriptor whatever close returns.
  int Close() { return system_->Close(std::exchange(fd_, -1)); }
  // Where an error is already on its way out: a failing close has nothing to add.
  void CloseQuietly() noexcept {
    if (fd_ >= 0) system_->Close(std::exchange(fd_, -1));
  }

 private:
  FileSystem* system_ = nullptr;
  int fd_ = -1;
};
