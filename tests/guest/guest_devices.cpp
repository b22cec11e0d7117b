/*
 * Gets a guest's serial device ready by plugging in what is missing, then polling until it is
 * present. Errors travel as text, with an empty string for success. A node alone proves nothing
 * for ttyS, so the kernel's serial table is asked too.
 */
#include "tests/guest/guest_devices.h"

#include <unistd.h>

#include <fstream>
#include <string_view>
#include <thread>

#include "tests/guest/gadget.h"
#include "tests/guest/guest_host.h"

namespace {

bool AwaitPresent(const GuestDevice& device, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Present(device)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

std::string UartTypeOf(const char* node) {
  const std::string_view name(node);
  if (!name.starts_with("/dev/ttyS")) return "";
  // "0: uart:16550A port:00001000 irq:11 tx:0 rx:0 CTS|DSR|CD"
  const std::string line = std::string(name.substr(9)) + ": uart:";
  std::ifstream table("/proc/tty/driver/serial");
  for (std::string entry; std::getline(table, entry);) {
    // For /dev/ttyS1 the prefix is "1: uart:", whose colon keeps port 10 from matching.
    if (entry.starts_with(line)) return entry.substr(line.size(), entry.find(' ', line.size()) - line.size());
  }
  return "";
}

bool Present(const GuestDevice& device) {
  if (access(device.node, F_OK) != 0) return false;
  const std::string type = UartTypeOf(device.node);
  // Other drivers' nodes give "" and pass, as does a ttyS without a table entry.
  return type != "unknown";
}

std::string MakeReady(const GuestDevice& device, std::chrono::seconds timeout) {
  if (Present(device)) return "";
  if (device.host == nullptr) {
    if (const std::string failed = PlugGadget(); !failed.empty()) return failed;
  } else if (std::string_view(device.host) != "uart") {  // the ISA UART is there from boot or never
    Host::Instance().Request(std::string("plug ") + device.host);
    const std::string reply = Host::Instance().Reply();
    // A silent host gives "(no reply)" after Reply's own 60 seconds, which timeout does not cover.
    if (reply != std::string("plugged ") + device.host) return "host: " + reply;
  }
  return AwaitPresent(device, timeout) ? "" : std::string(device.node) + " did not come";
}
