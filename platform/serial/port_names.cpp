#include "platform/serial/port_names.h"

#include <linux/serial.h>
#include <linux/tty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <tuple>

#include "platform/serial/com_exceptions.h"
#include "platform/serial/device_identity.h"
#include "platform/serial/kernel_consoles.h"
#include "platform/serial/lock_file.h"
#include "platform/serial/other_openers.h"
#include "platform/serial/serial_system.h"

namespace {

constexpr std::string_view Families[] = {"ttyS", "ttyAMA", "ttyUSB", "ttyACM"};
constexpr std::size_t Uarts = 0;  // the family whose nodes can be placeholders
// Where a board names its primary UART: Raspberry Pi OS points it at the
// GPIO header's UART up to the Pi 4, and at the 3-pin debug connector's
// (ttyAMA10) on the Pi 5, whose header UART is ttyAMA0. It comes before every
// family, as the node of a family that it names.
constexpr std::string_view PrimaryAlias = "serial0";

struct Node {
  std::size_t family;
  unsigned number;
};

std::string_view NameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The family and number of a serial device node, by its name.
bool ParseNode(std::string_view path, Node& node) {
  const std::string_view name = NameOf(path);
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

enum class Verdict { Port, PassOver, Refused };

// What an opened node is, asked before anything is set on it. A terminal
// whose line discipline is not the plain one (N_TTY) is in use by the
// kernel's own user of it, Bluetooth's N_HCI, SLIP, PPP or a multiplexer:
// it is closed again with nothing set. (The open that asked has raised its
// DTR and RTS, as the kernel does on every open; no call can ask without
// one.) A node that is no terminal has no discipline; the steps after
// opening say so.
Verdict Examine(SerialSystem& system, const std::string& path, int fd, int& error) {
  int discipline = N_TTY;
  if (system.Ioctl(fd, TIOCGETD, &discipline) != 0 && errno != ENOTTY) {
    error = errno;
    return Verdict::Refused;
  }
  if (discipline != N_TTY || IsPlaceholder(system, path, fd)) return Verdict::PassOver;
  return Verdict::Port;
}

// The identity of the device behind a node; false when stat() finds none
// or something other than a character device.
bool IdentityOfNode(SerialSystem& system, const std::string& node, DeviceIdentity& identity) {
  struct stat status{};
  return system.Stat(node.c_str(), &status) == 0 && IdentityOf(status, identity);
}

// The nodes to try, in port order. /dev/serial0 stands first under the name
// of the listed node that it names, so that the rules of that node's family
// apply (a ttyS placeholder stays one) and the node is not counted a second
// time. Naming anything else (a terminal window's /dev/tty, a pty, /dev/null,
// a node of no family) it is ignored, as if it were not there. stat() opens
// nothing.
std::vector<std::string> Candidates(SerialSystem& system) {
  std::vector<std::string> nodes = system.DeviceNodes();
  if (nodes.empty() || NameOf(nodes.front()) != PrimaryAlias) return nodes;
  DeviceIdentity alias;
  const bool named = IdentityOfNode(system, nodes.front(), alias);
  nodes.erase(nodes.begin());
  if (!named) return nodes;
  for (auto node = nodes.begin(); node != nodes.end(); ++node) {
    DeviceIdentity identity;
    if (IdentityOfNode(system, *node, identity) && identity == alias) {
      std::rotate(nodes.begin(), node, node + 1);
      break;
    }
  }
  return nodes;
}

bool Among(const std::vector<DeviceIdentity>& devices, const DeviceIdentity& device) {
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// No pty is ever a kernel console: a pty bound over /dev/ttyS0 is not the
// machine's console ttyS0, whose number is another.
bool IsConsole(const std::vector<dev_t>& consoles, const DeviceIdentity& device) {
  return std::find(consoles.begin(), consoles.end(), device.device) != consoles.end();
}

int ComNumber(const std::string& port) {
  int number = 0;
  if (port.size() <= 3 || port.compare(0, 3, "COM") != 0) return 0;
  const char* last = port.data() + port.size();
  const auto [end, status] = std::from_chars(port.data() + 3, last, number);
  return status == std::errc() && end == last ? number : 0;
}

}  // namespace

std::vector<std::string> SerialPortNodes(const std::vector<std::string>& paths) {
  std::vector<std::tuple<std::size_t, unsigned, std::string>> found;
  for (const std::string& path : paths) {
    Node node{};
    if (NameOf(path) == PrimaryAlias)
      found.emplace_back(0, 0, path);
    else if (ParseNode(path, node))
      found.emplace_back(node.family + 1, node.number, path);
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

ComDevice OpenComDevice(SerialSystem& system, const std::string& port, int flags) {
  int wanted = ComNumber(port);
  const std::vector<std::string> nodes = wanted >= 1 ? Candidates(system) : std::vector<std::string>();
  // Looked at once, before any port is opened: between the open and the
  // line settings, bytes that arrive are still echoed and line-edited.
  const std::vector<dev_t> consoles = nodes.empty() ? std::vector<dev_t>() : KernelConsoles(system);
  const std::vector<DeviceIdentity> elsewhere =
      nodes.empty() ? std::vector<DeviceIdentity>() : TerminalsOpenElsewhere(system);
  for (const std::string& node : nodes) {
    DeviceIdentity identity;
    const bool identified = IdentityOfNode(system, node, identity);
    if (identified && IsConsole(consoles, identity)) continue;
    const int fd = system.Open(node.c_str(), flags);
    if (fd < 0) {
      const int error = errno;
      if (NothingBehind(error)) continue;
      throw EComPort("Unable to open com port", error);
    }
    int error = 0;
    const Verdict verdict = Examine(system, node, fd, error);
    if (verdict == Verdict::Port && --wanted == 0) {
      if (identified && Among(elsewhere, identity))
        error = EBUSY;
      else if (LockFile::HeldElsewhere(system, node))
        error = EAGAIN;
      else
        return ComDevice{fd, node};
    }
    system.Close(fd);
    if (error != 0) throw EComPort("Unable to open com port", error);
  }
  throw EComPort("Unable to open com port", ENOENT);
}
