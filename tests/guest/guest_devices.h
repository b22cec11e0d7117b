#pragma once
// The serial devices of the guests, one driver family each, as the tests
// name them: the port that opens each on its guest, its node, and where its
// bytes come from.

#include <chrono>
#include <ostream>
#include <string>

struct GuestDevice {
  const char* family;  // the driver, for reports
  const char* port;    // "COMn" on its guest
  const char* node;
  const char* host;   // the host's name of its far end; nullptr: the gadget
  std::size_t flood;  // bytes a flood sends
};

// The host calls the machine's own UART "uart": on the x86 guests the 8250
// driver with an emulated 16550A on ISA, the first port of its guest; on the
// aarch64 guest the PL011 driver with the virt board's PL011, where ttyS0..3
// are the 8250 driver's placeholders.
inline constexpr GuestDevice IsaUart{"8250 on ISA", "COM1", "/dev/ttyS0", "uart", 32768};
inline constexpr GuestDevice Pl011Uart{"PL011", "COM1", "/dev/ttyAMA0", "uart", 32768};
// ftdi_sio with an emulated FTDI adapter, beside the ISA UART and alone.
inline constexpr GuestDevice AdapterBesideUart{"ftdi_sio", "COM2", "/dev/ttyUSB0", "usb", 32768};
inline constexpr GuestDevice Adapter{"ftdi_sio", "COM1", "/dev/ttyUSB0", "usb", 32768};
// cdc_acm with the guest's own USB gadget (gadget.h), the guest's only port.
inline constexpr GuestDevice Gadget{"cdc-acm", "COM1", "/dev/ttyACM0", nullptr, 1 << 20};
// The 8250 driver with an emulated 16550A on PCI, which the host plugs in
// beside the gadget: a UART, so COM1.
inline constexpr GuestDevice PciUart{"8250 on PCI", "COM1", "/dev/ttyS0", "pci", 32768};

inline void PrintTo(const GuestDevice& device, std::ostream* out) { *out << device.family << " " << device.node; }

// Makes the device ready on its guest where it is not there from boot (the
// gadget, the PCI UART) and waits for it; "" when it is there, else what is
// wrong.
std::string MakeReady(const GuestDevice& device, std::chrono::seconds timeout = std::chrono::seconds(30));
// Whether the device is there: its node, and for a ttyS node a UART behind it
// (/proc/tty/driver/serial, read without opening anything).
bool Present(const GuestDevice& device);
// The type that /proc/tty/driver/serial gives for a ttyS node ("16550A",
// "unknown"), or "" for none.
std::string UartTypeOf(const char* node);
