#include "platform/serial/serial_system.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <tuple>

SerialSystem* SerialSystem::override_ = nullptr;

SerialSystem& SerialSystem::Current() {
  // Never destroyed: a watcher may still be making its calls while exit()
  // destroys statics.
  static SerialSystem* const posix = new SerialSystem;
  return override_ != nullptr ? *override_ : *posix;
}

std::vector<std::string> SerialSystem::DeviceNodes() {
  static constexpr std::string_view Families[] = {"ttyS", "ttyUSB", "ttyACM"};
  std::vector<std::tuple<std::size_t, unsigned, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    for (std::size_t family = 0; family < std::size(Families); ++family) {
      const std::string_view prefix = Families[family];
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
      unsigned number = 0;
      const char* first = name.data() + prefix.size();
      const char* last = name.data() + name.size();
      const auto [end, status] = std::from_chars(first, last, number);
      if (status == std::errc() && end == last) found.emplace_back(family, number, entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> nodes;
  for (auto& node : found) nodes.push_back(std::move(std::get<2>(node)));
  return nodes;
}

int SerialSystem::Open(const char* path, int flags) { return ::open(path, flags); }
int SerialSystem::Close(int fd) { return ::close(fd); }
int SerialSystem::Flock(int fd, int operation) { return ::flock(fd, operation); }
int SerialSystem::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int SerialSystem::TcGetAttr(int fd, termios* attributes) { return ::tcgetattr(fd, attributes); }
int SerialSystem::TcSetAttr(int fd, int when, const termios* attributes) { return ::tcsetattr(fd, when, attributes); }
int SerialSystem::TcFlush(int fd, int queues) { return ::tcflush(fd, queues); }
ssize_t SerialSystem::Read(int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); }
int SerialSystem::EpollCreate(int flags) { return ::epoll_create1(flags); }
int SerialSystem::EpollCtl(int epoll, int operation, int fd, epoll_event* event) {
  return ::epoll_ctl(epoll, operation, fd, event);
}
int SerialSystem::EpollWait(int epoll, epoll_event* events, int count, int timeout) {
  return ::epoll_wait(epoll, events, count, timeout);
}
int SerialSystem::EventFd(unsigned initial, int flags) { return ::eventfd(initial, flags); }
int SerialSystem::EventFdRead(int fd, eventfd_t* value) { return ::eventfd_read(fd, value); }
int SerialSystem::EventFdWrite(int fd, eventfd_t value) { return ::eventfd_write(fd, value); }
