#include "platform/serial/kernel_consoles.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "platform/serial/serial_system.h"

namespace {

constexpr std::string_view Blanks = " \t\n";

// "4:64" as the kernel writes a device number.
bool ParseDeviceNumber(const std::string& text, dev_t& device) {
  unsigned high = 0;
  unsigned low = 0;
  const char* last = text.data() + text.size();
  const auto [colon, first] = std::from_chars(text.data(), last, high);
  if (first != std::errc() || colon == last || *colon != ':') return false;
  const auto [end, second] = std::from_chars(colon + 1, last, low);
  if (second != std::errc() || end != last) return false;
  device = makedev(high, low);
  return true;
}

// Each line of /proc/consoles ends in the console's device number:
// "ttyS0                -W- (EC p a)    4:64".
void FromProcConsoles(const std::string& text, std::vector<dev_t>& consoles) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t last = line.find_last_not_of(Blanks);
    if (last == std::string_view::npos) continue;
    line = line.substr(0, last + 1);
    const std::size_t start = line.find_last_of(Blanks);
    dev_t device = 0;
    if (ParseDeviceNumber(std::string(start == std::string_view::npos ? line : line.substr(start + 1)), device))
      consoles.push_back(device);
  }
}

// The names in /sys/class/tty/console/active ("tty0 ttyS0"), each turned into
// its number by the terminal's own "dev" file.
void FromActiveNames(SerialSystem& system, const std::string& text, std::vector<dev_t>& consoles) {
  std::string_view rest = text;
  for (;;) {
    const std::size_t start = rest.find_first_not_of(Blanks);
    if (start == std::string_view::npos) return;
    rest = rest.substr(start);
    const std::size_t end = std::min(rest.find_first_of(Blanks), rest.size());
    const std::string name(rest.substr(0, end));
    rest = rest.substr(end);
    if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
    std::string number;
    dev_t device = 0;
    if (system.ReadText(("/sys/class/tty/" + name + "/dev").c_str(), number)) {
      const std::size_t last = number.find_last_not_of(Blanks);
      if (last != std::string::npos && ParseDeviceNumber(number.substr(0, last + 1), device))
        consoles.push_back(device);
    }
  }
}

}  // namespace

std::vector<dev_t> KernelConsoles(SerialSystem& system) {
  std::vector<dev_t> consoles;
  std::string text;
  if (system.ReadText((system.ProcFolder() + "/consoles").c_str(), text))
    FromProcConsoles(text, consoles);
  else if (system.ReadText("/sys/class/tty/console/active", text))
    FromActiveNames(system, text, consoles);
  return consoles;
}
