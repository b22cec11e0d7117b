/*
 * Drains usbmon's text without blocking and parses it line by line, keeping control-out
 * submissions in order and summing the lengths of bulk-out ones.
 */
#include "tests/guest/usb_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

UsbMonitor::UsbMonitor() : fd_(open("/sys/kernel/debug/usb/usbmon/0u", O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

UsbMonitor::~UsbMonitor() {
  if (fd_ >= 0) close(fd_);
}

void UsbMonitor::Collect() {
  // Each read gives whole lines, one event or more.
  char chunk[8192];
  // Ends when the non-blocking read has nothing more or fails; without a descriptor it never
  // reads.
  for (ssize_t got; fd_ >= 0 && (got = read(fd_, chunk, sizeof chunk)) > 0;) {
    std::istringstream lines(std::string(chunk, static_cast<std::size_t>(got)));
    for (std::string line; std::getline(lines, line);) Parse(line);
  }
}

// "ffff8880 27778544 S Co:1:002:0 s 21 20 0000 0000 0007 7 = 00960000 000008"
// "ffff8880 27779001 S Bo:1:002:2 -115 5 = 68656c6c 6f"
void UsbMonitor::Parse(const std::string& line) {
  std::istringstream fields(line);
  std::string tag, event, address;
  std::uint32_t microseconds = 0;
  // Only submissions count, so a transfer's completion line does not add it twice.
  if (!(fields >> tag >> microseconds >> event >> address) || event != "S") return;
  if (address.starts_with("Co:")) {
    std::string setup;
    ControlRequest request{microseconds, 0, 0, 0, 0, ""};
    if (!(fields >> setup) || setup != "s") return;
    unsigned length = 0;
    // The setup packet is hex, its last field the 16-bit length; the decimal length after it
    // overwrites that.
    fields >> std::hex >> request.type >> request.request >> request.value >> request.index >> length;
    std::string equals;
    if (fields >> std::dec >> length >> equals && equals == "=") {
      std::getline(fields >> std::ws, request.data);
    }
    // A request without "=" is still kept, with empty data.
    requests_.push_back(request);
  } else if (address.starts_with("Bo:")) {
    int status = 0;
    std::size_t length = 0;
    // The example's "-115 5" adds 5.
    if (fields >> status >> length) bulkOut_ += length;
  }
}
