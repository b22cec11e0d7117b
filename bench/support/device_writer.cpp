#include "bench/support/device_writer.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <vector>

#include "bench/support/process_usage.h"
#include "tests/support/pty.h"

// thread_ is declared last in the class, so every member Write uses is initialised before the
// thread starts.
DeviceWriter::DeviceWriter(const Pty& device, WriterPlan plan, std::function<void(std::uint32_t)> afterWrite)
    : device_(device), plan_(plan), afterWrite_(std::move(afterWrite)), thread_([this] { Write(); }) {}

DeviceWriter::~DeviceWriter() { Join(); }

void DeviceWriter::Join() {
  if (thread_.joinable()) thread_.join();
}

void DeviceWriter::Write() {
  pthread_setname_np(pthread_self(), "bench-writer");
  // Wake on time: the default 50 µs slack would be a fifth of a byte's time.
  prctl(PR_SET_TIMERSLACK, 1UL);
  tid_ = CurrentTid();
  std::vector<char> bytes(plan_.total);
  for (std::uint32_t i = 0; i < plan_.total; ++i) bytes[i] = char(PatternByte(plan_.first + i));

  const std::int64_t cpuStart = ThreadCpuNs();
  startNs_ = NowNs();
  std::uint32_t written = 0;
  std::int64_t originNs = startNs_;
  while (written < plan_.total) {
    if (plan_.bytesPerSecond > 0) {
      // Due times come from the start, so oversleeping never slows the rate.
      const std::int64_t due = originNs + std::int64_t(double(written) * 1e9 / plan_.bytesPerSecond);
      const timespec at{time_t(due / 1'000'000'000), long(due % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
      }
      constexpr std::int64_t LateNs = 1'000'000;
      if (!plan_.catchUp && NowNs() - due > LateNs) originNs += NowNs() - due;
    }
    const std::uint32_t length = std::min(plan_.chunk, plan_.total - written);
    device_.Write({bytes.data() + written, length});
    written += length;
    if (afterWrite_) afterWrite_(written);
  }
  endNs_ = NowNs();
  cpuNs_ = ThreadCpuNs() - cpuStart;
}
