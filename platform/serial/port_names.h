#pragma once
// Which device a port name stands for. Linux has no "COM1": the ports are the
// serial device nodes in /dev, counted in the order that the README gives.

#include <string>
#include <vector>

class SerialSystem;

// The serial device nodes among the paths, in port order: /dev/ttyS<n>, then
// /dev/ttyUSB<n>, then /dev/ttyACM<n>, each by number. Other paths are dropped.
std::vector<std::string> SerialPortNodes(const std::vector<std::string>& paths);

// Opens the device that "COMn" names, the n-th serial port that the system
// has: ttyS nodes with a UART behind them, then USB and ACM adapters. Returns
// the descriptor; raises EComPort "Unable to open com port" when there is none
// (ENOENT) or the device refuses to open.
int OpenComDevice(SerialSystem& system, const std::string& port, int flags);
