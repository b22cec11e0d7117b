#pragma once
// The device: a thread that writes a known pattern into the pty's master side,
// as fast as the pty takes it or paced to a byte rate.

#include <cstdint>
#include <functional>
#include <thread>

class Pty;

// The byte the device sends at position i: every value occurs, in an order
// that a dropped, doubled or swapped byte cannot hide in.
inline std::uint8_t PatternByte(std::uint32_t i) { return std::uint8_t(i ^ (i >> 8) ^ (i >> 16)); }

struct WriterPlan {
  std::uint32_t first = 0;  // pattern position of the first byte
  std::uint32_t total = 65536;
  std::uint32_t chunk = 65536;  // bytes per write()
  double bytesPerSecond = 0;    // 0: flood, no pacing
  // Paced, a writer that woke late writes what it owes at once; without
  // catching up it goes on at its pace from then, as a line that cannot go
  // faster than its rate would, so that a late wake-up of the writer on a
  // busy machine is not taken for the reader's lag.
  bool catchUp = true;
};

class DeviceWriter {
 public:
  // afterWrite runs on the writer thread with the running total after each write.
  DeviceWriter(const Pty& device, WriterPlan plan, std::function<void(std::uint32_t written)> afterWrite = {});
  ~DeviceWriter();  // waits for the writer to finish its bytes
  DeviceWriter(const DeviceWriter&) = delete;
  DeviceWriter& operator=(const DeviceWriter&) = delete;

  void Join();
  // Valid after Join.
  std::int64_t StartNs() const { return startNs_; }
  std::int64_t EndNs() const { return endNs_; }
  std::int64_t CpuNs() const { return cpuNs_; }
  int Tid() const { return tid_; }

 private:
  void Write();

  const Pty& device_;
  const WriterPlan plan_;
  const std::function<void(std::uint32_t)> afterWrite_;
  std::int64_t startNs_ = 0;
  std::int64_t endNs_ = 0;
  std::int64_t cpuNs_ = 0;
  int tid_ = 0;
  std::thread thread_;
};
