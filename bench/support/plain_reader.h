#pragma once
// The plain reader: a thread that does what `cat` does (poll, then read all
// that waits) against the same pty writer as the program's benchmarks, so
// that every figure can be set beside what merely taking the bytes costs on
// this machine, measured in the same run.

#include <cstdint>

struct ReaderFigures {
  double cpuPercent = 0;       // of one core, over the run
  double switchesPerByte = 0;  // voluntary context switches of the reader
  double bytesPerSecond = 0;   // taken
};

// chunk bytes per write at bytesPerSecond (0: flood as fast as the pty takes them).
ReaderFigures RunPlainReader(std::uint32_t chunk, std::uint32_t total, double bytesPerSecond);
