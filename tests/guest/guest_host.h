#pragma once
// What the guest's tests share: the host's end of the devices, reached over a
// control port of their own, the byte pattern the host sends, and the facts
// of the guest's devices.

#include <dirent.h>
#include <fcntl.h>
#include <linux/tty.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

// The byte the host sends at a position: every value, 00 and FF, XON and XOFF
// included, in an order that a lost or repeated byte cannot hide in.
inline std::uint8_t PatternByte(unsigned seed, std::size_t index) {
  return static_cast<std::uint8_t>((index * 131 + (index >> 8) * 7 + seed) & 0xFF);
}
inline std::string Pattern(unsigned seed, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(PatternByte(seed, i));
  return bytes;
}

// The host's side: requests go out as lines, each answered by one line when
// the host has done it (suite.py's serve() lists them). far_end.h makes
// those of a device's far end.
class Host {
 public:
  static Host& Instance() {
    static Host host;
    return host;
  }
  void Request(const std::string& line) {
    const std::string out = line + "\n";
    ASSERT_EQ(write(fd_, out.data(), out.size()), static_cast<ssize_t>(out.size())) << "control port";
  }
  // The host's answer if it has come; never waits.
  bool TryReply(std::string& reply) {
    char chunk[256];
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        reply = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got <= 0) return false;
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  std::string Reply(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string reply;
    while (!TryReply(reply)) {
      if (std::chrono::steady_clock::now() >= deadline) return "(no reply)";
      pollfd wait{fd_, POLLIN, 0};
      poll(&wait, 1, 50);
    }
    return reply;
  }

 private:
  Host() {
    const std::string path = PortPath("portgrab.control");
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("no control port at " + path);
  }
  // A virtio port by the name the host gave it.
  static std::string PortPath(const std::string& name) {
    DIR* dir = opendir("/sys/class/virtio-ports");
    std::string found;
    while (dir != nullptr && found.empty()) {
      const dirent* entry = readdir(dir);
      if (entry == nullptr) break;
      std::ifstream in(std::string("/sys/class/virtio-ports/") + entry->d_name + "/name");
      std::string portName;
      if (in >> portName && portName == name) found = std::string("/dev/") + entry->d_name;
    }
    if (dir != nullptr) closedir(dir);
    return found;
  }

  int fd_ = -1;
  std::string pending_;
};

// The device a descriptor is open on, as a node of /dev.
inline bool SameDevice(int fd, const char* node) {
  struct stat opened{};
  struct stat device{};
  return fstat(fd, &opened) == 0 && stat(node, &device) == 0 && opened.st_rdev == device.st_rdev;
}

// Calls each(name, state, fields, folder) for each thread of the process:
// its name, its state letter, the fields of its stat after the state, and its
// folder under /proc/self/task.
template <class Each>
void ForEachThread(Each each) {
  DIR* dir = opendir("/proc/self/task");
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    const std::string folder = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream stat(folder + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) continue;
    std::istringstream fields(text.substr(close + 3));
    each(text.substr(text.find('(') + 1, close - text.find('(') - 1), text[close + 2], fields, folder);
  }
  if (dir != nullptr) closedir(dir);
}

// Each thread of the process with the CPU time it has spent, for a report.
inline std::string ThreadCpu() {
  std::string report;
  ForEachThread([&](const std::string& name, char, std::istringstream& fields, const std::string&) {
    std::string field;
    long ticks = 0;
    for (int i = 4; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);  // utime, stime
    }
    report += name + ": " + std::to_string(ticks * 1000 / sysconf(_SC_CLK_TCK)) + " ms; ";
  });
  return report;
}

// Where reception stands, for the report of a capture that stopped: each
// serial device the process holds open with what its driver holds unread,
// each thread with its state and what it waits in, and the UARTs' counts.
inline std::string ReceptionState() {
  std::string report;
  DIR* fds = opendir("/proc/self/fd");
  while (const dirent* entry = fds != nullptr ? readdir(fds) : nullptr) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    const std::string node = target;
    if (!node.starts_with("/dev/ttyS") && !node.starts_with("/dev/ttyAMA") && !node.starts_with("/dev/ttyUSB") &&
        !node.starts_with("/dev/ttyACM"))
      continue;
    const std::string_view name = entry->d_name;
    int fd = -1;
    std::from_chars(name.data(), name.data() + name.size(), fd);
    int waiting = -1;
    ioctl(fd, FIONREAD, &waiting);
    report += node + " holds " + std::to_string(waiting) + " unread; ";
  }
  if (fds != nullptr) closedir(fds);
  ForEachThread([&](const std::string& name, char state, std::istringstream&, const std::string& folder) {
    std::ifstream wchan(folder + "/wchan");
    const std::string waitsIn((std::istreambuf_iterator<char>(wchan)), {});
    report += name + " " + state + " in " + (waitsIn.empty() ? "-" : waitsIn) + "; ";
  });
  std::ifstream uarts("/proc/tty/driver/serial");
  for (std::string line; std::getline(uarts, line);) {
    if (line.find("uart:unknown") == std::string::npos && line.find("rx:") != std::string::npos)
      report += line + "; ";
  }
  return report;
}

// CPU time the whole process has spent, in milliseconds.
inline double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A port that the kernel's other user holds, as `ldattach SLIP` leaves it:
// open with the SLIP line discipline, line settings of its own (115200 7E1,
// raw), DTR and RTS off, and its interface up, so that it counts what
// arrives. The owner's view of the port is read through its descriptor.
class SlipHolder {
 public:
  explicit SlipHolder(const char* node) : fd_(open(node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios settings{};
    if (fd_ < 0 || tcgetattr(fd_, &settings) != 0) return;
    cfmakeraw(&settings);
    cfsetspeed(&settings, B115200);
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS7 | PARENB | CLOCAL | CREAD;
    int discipline = N_SLIP;
    char name[IFNAMSIZ] = {};
    if (tcsetattr(fd_, TCSANOW, &settings) != 0 || !LowerLines() || ioctl(fd_, TIOCSETD, &discipline) != 0 ||
        ioctl(fd_, SIOCGIFNAME, name) != 0)
      return;
    interface_ = name;
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::memcpy(request.ifr_name, name, IFNAMSIZ);
    if (sock >= 0 && ioctl(sock, SIOCGIFFLAGS, &request) == 0) {
      request.ifr_flags |= IFF_UP;
      up_ = ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    }
    if (sock >= 0) close(sock);
  }
  ~SlipHolder() {
    int plain = N_TTY;
    ioctl(fd_, TIOCSETD, &plain);
    if (fd_ >= 0) close(fd_);
  }
  SlipHolder(const SlipHolder&) = delete;
  SlipHolder& operator=(const SlipHolder&) = delete;

  bool Attached() const { return up_; }
  const std::string& Interface() const { return interface_; }
  std::string Settings() const {
    termios settings{};
    tcgetattr(fd_, &settings);
    return std::string(reinterpret_cast<const char*>(&settings), sizeof settings);
  }
  bool LowerLines() const {
    int lines = TIOCM_DTR | TIOCM_RTS;
    return ioctl(fd_, TIOCMBIC, &lines) == 0;
  }
  int Lines() const {
    int lines = -1;
    ioctl(fd_, TIOCMGET, &lines);
    return lines & (TIOCM_DTR | TIOCM_RTS);
  }
  int Discipline() const {
    int discipline = -1;
    ioctl(fd_, TIOCGETD, &discipline);
    return discipline;
  }
  bool Exclusive() const {
    int exclusive = 0;
    return ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  }
  // A count of the interface's, such as rx_packets or rx_bytes.
  long Count(const char* what) const {
    std::ifstream in("/sys/class/net/" + interface_ + "/statistics/" + what);
    long count = -1;
    in >> count;
    return count;
  }

 private:
  int fd_;
  std::string interface_;
  bool up_ = false;
};

// A name of /dev that leads to another node, as udev makes /dev/serial0 on
// Raspberry Pi OS; gone again at the end of the block.
class DevLink {
 public:
  DevLink(const char* link, const char* target) : link_(link) {
    unlink(link);
    made_ = symlink(target, link) == 0;
  }
  ~DevLink() { unlink(link_.c_str()); }
  DevLink(const DevLink&) = delete;
  DevLink& operator=(const DevLink&) = delete;
  bool Made() const { return made_; }

 private:
  std::string link_;
  bool made_;
};
