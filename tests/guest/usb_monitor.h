#pragma once
// What the guest's USB buses carry, as usbmon's text interface shows it
// (debugfs usb/usbmon/0u: every bus): the control requests that drivers send
// to their devices, and the bytes they send out on bulk endpoints. It records
// from its construction on; Collect() takes what came since, and must run
// often enough that the kernel's few hundred lines of buffer do not overflow.

#include <cstdint>
#include <string>
#include <vector>

struct ControlRequest {
  std::uint32_t microseconds;  // usbmon's clock, which wraps at 32 bits
  unsigned type;               // bmRequestType
  unsigned request;            // bRequest
  unsigned value;              // wValue
  unsigned index;              // wIndex
  std::string data;            // the data stage in usbmon's words, "00960000 000008"
};

class UsbMonitor {
 public:
  UsbMonitor();
  ~UsbMonitor();
  UsbMonitor(const UsbMonitor&) = delete;
  UsbMonitor& operator=(const UsbMonitor&) = delete;

  bool Recording() const { return fd_ >= 0; }
  // Takes what usbmon recorded since the last call; never waits.
  void Collect();
  // Every control request sent to a device since the start.
  const std::vector<ControlRequest>& Requests() const { return requests_; }
  // Bytes sent to devices on bulk endpoints since the start.
  std::size_t BulkOutBytes() const { return bulkOut_; }

 private:
  void Parse(const std::string& line);

  int fd_ = -1;
  std::vector<ControlRequest> requests_;
  std::size_t bulkOut_ = 0;
};
