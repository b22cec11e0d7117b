#include "platform/serial/port_names.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <tuple>

#include "platform/serial/com_exceptions.h"
#include "platform/serial/serial_system.h"

namespace {

constexpr std::string_view Families[] = {"ttyS", "ttyUSB", "ttyACM"};
constexpr std::size_t Uarts = 0;  // the family whose nodes can be placeholders

struct Node {
  std::size_t family;
  unsigned number;
};

// The family and number of a serial device node, by its name.
bool ParseNode(std::string_view path, Node& node) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  for (std::size_t family = 0; family < std::size(Families); ++family) {
    const std::string_view prefix = Families[family];
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const char* last = name.data() + name.size();
    const auto [end, status] = std::from_chars(name.data() + prefix.size(), last, node.number);
    if (status == std::errc() && end == last) {
      node.family = family;
      return true;
    }
  }
  return false;
}

// The 8250 driver registers ttyS nodes for UARTs that may not be there and
// reports those as PORT_UNKNOWN. USB and ACM drivers report PORT_UNKNOWN for
// working adapters too, and pseudo-terminals bound over a ttyS node answer
// ENOTTY: only a ttyS node that answers PORT_UNKNOWN is a placeholder.
bool IsPlaceholder(SerialSystem& system, const std::string& path, int fd) {
  Node node{};
  if (!ParseNode(path, node) || node.family != Uarts) return false;
  serial_struct info{};
  return system.Ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
}

// Nothing behind the node: it went between listing and opening, or its
// driver has no device for it.
bool NothingBehind(int error) { return error == ENOENT || error == ENXIO || error == ENODEV; }

}  // namespace

std::vector<std::string> SerialPortNodes(const std::vector<std::string>& paths) {
  std::vector<std::tuple<std::size_t, unsigned, std::string>> found;
  for (const std::string& path : paths) {
    Node node{};
    if (ParseNode(path, node)) found.emplace_back(node.family, node.number, path);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> nodes;
  for (auto& node : found) nodes.push_back(std::move(std::get<2>(node)));
  return nodes;
}

std::vector<std::string> SerialSystem::DeviceNodes() {
  std::vector<std::string> paths;
  std::error_code error;  // no /dev to read: no port
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
    paths.push_back(entry.path().string());
  return SerialPortNodes(paths);
}

int OpenComDevice(SerialSystem& system, const std::string& port, int flags) {
  int wanted = 0;
  if (port.size() > 3 && port.compare(0, 3, "COM") == 0) {
    const char* last = port.data() + port.size();
    const auto [end, status] = std::from_chars(port.data() + 3, last, wanted);
    if (status != std::errc() || end != last) wanted = 0;
  }
  if (wanted >= 1) {
    for (const std::string& node : system.DeviceNodes()) {
      const int fd = system.Open(node.c_str(), flags);
      if (fd < 0) {
        const int error = errno;
        if (NothingBehind(error)) continue;
        throw EComPort("Unable to open com port", error);
      }
      if (!IsPlaceholder(system, node, fd) && --wanted == 0) return fd;
      system.Close(fd);
    }
  }
  throw EComPort("Unable to open com port", ENOENT);
}
