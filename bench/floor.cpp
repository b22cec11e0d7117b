// The floors under the line-rate figures: what merely waking up for the bytes
// costs on this machine, without the window (the plain reader), and what the
// toolkit alone costs to show a change per frame (a bare Qt window whose label
// is set at the pace of 64-byte writes). The line-rate benchmark measures both
// again in its own runs; this prints them alone.
//
//   portgrab_bench_floor [--bytes N]

#include <algorithm>
#include <cstdio>
#include <thread>

#include "bench/support/bare_window.h"
#include "bench/support/plain_reader.h"
#include "bench/support/report.h"

int main(int argc, char** argv) {
  constexpr double LineRate = 3840;
  const auto total = std::uint32_t(std::clamp<long>(OptionValue(argc, argv, "--bytes", 65536), 64, 1 << 24));
  std::printf("Floor: a reader like cat, %u bytes at %.0f bytes/s (nproc %u)\n", total, LineRate,
              std::thread::hardware_concurrency());
  for (std::uint32_t chunk : {1u, 64u}) {
    const ReaderFigures reader = RunPlainReader(chunk, total, LineRate);
    std::printf("  %u-byte writes:\n", chunk);
    PrintFigure("CPU of the reader", reader.cpuPercent, "% core");
    PrintFigure("voluntary context switches per byte", reader.switchesPerByte, "");
  }
  const BareWindowFigures bare = RunBareWindow(64, total, LineRate);
  std::printf("  a bare Qt window, its label set once per 64 bytes:\n");
  PrintFigure("CPU of the process", bare.cpuPercent, "% core");
  PrintFigure("wake-ups per change, window's thread", bare.wakeUpsPerChange, "");
  PrintFigure("paints of the label", bare.paintsPerSecond, "per s");
  const ReaderFigures flood = RunPlainReader(65536, 16 << 20, 0);
  PrintFigure("flood: bytes taken per second", flood.bytesPerSecond, "bytes/s");
  return 0;
}
