#pragma once
// Which device a port name stands for. Linux has no "COM1": the ports are the
// serial device nodes in /dev, counted in the order that the README gives.

#include <string>
#include <vector>

class SerialSystem;

// The serial device nodes among the paths, in port order: /dev/serial0, then
// /dev/ttyS<n>, /dev/ttyAMA<n>, /dev/ttyUSB<n> and /dev/ttyACM<n>, each by
// number. Other paths are dropped.
std::vector<std::string> SerialPortNodes(const std::vector<std::string>& paths);

// An opened port: its descriptor, and the node it was found as, which names
// its lock file.
struct ComDevice {
  int fd = -1;
  std::string node;
};

// Opens the device that "COMn" names, the n-th serial port that the system
// has: the one /dev/serial0 names where that is one of the listed nodes, ttyS
// nodes with a UART behind them, PL011 UARTs, USB and ACM adapters. A kernel
// console (passed over unopened), a port that another line discipline holds
// and a ttyS placeholder are none. The port found is refused, before anything
// is set on it, when another process has it open (EBUSY) or a live process
// holds its lock file (EAGAIN). Raises EComPort "Unable to open com port"
// with that code, with ENOENT when there is no such port, or with the error
// of a device that refuses to open.
ComDevice OpenComDevice(SerialSystem& system, const std::string& port, int flags);
