/*
 * Measures what it costs a bare poll-and-read loop to take the bytes that a DeviceWriter sends
 * through a pty. The slave side is made raw first, then the reader thread starts, and then the
 * writer. The reader leaves its raw measurements in locals of RunPlainReader, which turns them
 * into figures only after both threads are joined.
 */
#include "bench/support/plain_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "bench/support/device_writer.h"
#include "bench/support/process_usage.h"
#include "tests/support/pty.h"

ReaderFigures RunPlainReader(std::uint32_t chunk, std::uint32_t total, double bytesPerSecond) {
  Pty pty;
  termios raw{};
  tcgetattr(pty.Slave(), &raw);
  cfmakeraw(&raw);  // as the port is set up: bytes readable as they come
  tcsetattr(pty.Slave(), TCSANOW, &raw);
  ReaderFigures figures;
  std::int64_t wallNs = 0;
  std::int64_t cpuNs = 0;
  long switches = 0;
  std::thread reader([&] {
    pthread_setname_np(pthread_self(), "bench-reader");
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const std::int64_t cpu = ThreadCpuNs();
    const std::int64_t start = NowNs();
    std::uint32_t got = 0;
    char buffer[4096];
    pollfd fd{pty.Slave(), POLLIN, 0};
    // Ends only when total bytes have arrived; an interrupted poll or a failed read just tries
    // again.
    while (got < total) {
      if (poll(&fd, 1, -1) <= 0) continue;
      // Takes what waits, up to 4096 bytes, so 65536 bytes need at least 16 reads.
      const ssize_t n = read(pty.Slave(), buffer, sizeof buffer);
      if (n > 0) got += std::uint32_t(n);
    }
    cpuNs = ThreadCpuNs() - cpu;
    wallNs = NowNs() - start;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    // Voluntary switches are those where the thread gave up the core itself, as when poll blocks
    // for more bytes.
    switches = after.ru_nvcsw - before.ru_nvcsw;
  });
  DeviceWriter writer(pty, WriterPlan{0, total, chunk, bytesPerSecond});
  writer.Join();
  reader.join();
  // 20 ms of CPU time over 1 s of wall time gives 2 percent.
  figures.cpuPercent = double(cpuNs) / double(wallNs) * 100;
  figures.switchesPerByte = double(switches) / total;
  figures.bytesPerSecond = double(total) / (double(wallNs) / 1e9);
  return figures;
}
