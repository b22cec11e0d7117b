#pragma once
// The kernel's messages from the moment a KernelLog is made (/dev/kmsg).

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

class KernelLog {
 public:
  KernelLog() : fd_(open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0) lseek(fd_, 0, SEEK_END);
  }
  ~KernelLog() {
    if (fd_ >= 0) close(fd_);
  }
  KernelLog(const KernelLog&) = delete;
  KernelLog& operator=(const KernelLog&) = delete;

  // The messages logged since the last call; never waits.
  std::vector<std::string> Messages() {
    std::vector<std::string> messages;
    char record[2048];
    for (ssize_t got; fd_ >= 0 && (got = read(fd_, record, sizeof record - 1)) > 0;) {
      // "6,339,31199707,-;cdc_acm 1-1:2.0: ttyACM1: USB ACM device\n"
      const std::string text(record, static_cast<std::size_t>(got));
      const std::size_t start = text.find(';');
      if (start != std::string::npos) messages.push_back(text.substr(start + 1, text.find('\n') - start - 1));
    }
    return messages;
  }

 private:
  int fd_;
};
