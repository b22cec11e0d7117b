#pragma once
// Two readers to set the program beside at a given byte rate, each against
// the same pty writer as the program: the real `cat`, started on the pty's
// slave after the line is made raw (as `stty raw -echo` makes it), and the
// floor, a one-thread reader on epoll that holds off after each read just as
// the program does (the same pace, platform/serial/hold_off.h), and does
// nothing else. The floor is what any reader that wakes at that pace
// costs on this machine.

#include <cstdint>
#include <vector>

struct RateFigures {
  double cpuPercent = 0;      // of one core, over the writer's run
  double wakeUpsPerByte = 0;  // voluntary context switches
  double reads = 0;           // read calls that took bytes, per second (the floor only)
};

// chunk-byte writes, total bytes, at bytesPerSecond.
RateFigures RunCat(std::uint32_t total, double bytesPerSecond);
RateFigures RunFloorReader(std::uint32_t total, double bytesPerSecond);
