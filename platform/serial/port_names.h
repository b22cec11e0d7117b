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

// Opens the device that "COMn" names, the n-th serial port that the system
// has: the one /dev/serial0 names, ttyS nodes with a UART behind them, PL011
// UARTs, USB and ACM adapters; a port that another line discipline holds is
// none. Returns the descriptor; raises EComPort "Unable to open com port"
// when there is none (ENOENT) or the device refuses to open.
int OpenComDevice(SerialSystem& system, const std::string& port, int flags);
