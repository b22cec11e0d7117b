// The floor under the line-rate figures: what merely waking up for the bytes
// costs on this machine, without the window. A reader thread does what `cat`
// does (poll, then read all that waits), against the same paced pty writer.
// Anything the program spends beyond this is its own.
//
//   portgrab_bench_floor [--bytes N]

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "bench/support/device_writer.h"
#include "bench/support/process_usage.h"
#include "bench/support/report.h"
#include "tests/support/pty.h"

namespace {

constexpr double LineRate = 3840;

double ReaderCpuPercent(std::uint32_t chunk, std::uint32_t total) {
  Pty pty;
  termios raw{};
  tcgetattr(pty.Slave(), &raw);
  cfmakeraw(&raw);  // as the port is set up: bytes readable as they come
  tcsetattr(pty.Slave(), TCSANOW, &raw);
  std::int64_t cpuNs = 0;
  std::int64_t wallNs = 0;
  std::thread reader([&] {
    pthread_setname_np(pthread_self(), "bench-reader");
    const std::int64_t cpu = ThreadCpuNs();
    const std::int64_t start = NowNs();
    std::uint32_t got = 0;
    char buffer[4096];
    pollfd fd{pty.Slave(), POLLIN, 0};
    while (got < total) {
      if (poll(&fd, 1, -1) <= 0) continue;
      const ssize_t n = read(pty.Slave(), buffer, sizeof buffer);
      if (n > 0) got += std::uint32_t(n);
    }
    cpuNs = ThreadCpuNs() - cpu;
    wallNs = NowNs() - start;
  });
  DeviceWriter writer(pty, WriterPlan{0, total, chunk, LineRate});
  writer.Join();
  reader.join();
  return double(cpuNs) / double(wallNs) * 100;
}

}  // namespace

int main(int argc, char** argv) {
  const auto total = std::uint32_t(std::clamp<long>(OptionValue(argc, argv, "--bytes", 65536), 64, 1 << 24));
  std::printf("Floor: a reader like cat, %u bytes at %.0f bytes/s (nproc %u)\n", total, LineRate,
              std::thread::hardware_concurrency());
  PrintFigure("CPU of the reader, 1-byte writes", ReaderCpuPercent(1, total), "% core");
  PrintFigure("CPU of the reader, 64-byte writes", ReaderCpuPercent(64, total), "% core");
  return 0;
}
