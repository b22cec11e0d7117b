// Ceiling: how many bytes a second the whole receive path captures while the
// device floods the line. Each round writes a full capture (64 KiB) as fast as
// the pty takes it; the round ends when the last byte is in the store, then
// Reset and the next round. Every byte of a round goes through the per-byte
// receive loop and the address label. Set beside the plain reader flooded in
// the same run.

#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/capture_store.h"
#include "bench/support/bench_app.h"
#include "bench/support/device_writer.h"
#include "bench/support/plain_reader.h"
#include "bench/support/process_usage.h"
#include "bench/support/report.h"

namespace {

constexpr double LineRate = 3840;  // bytes a second at 38,400 baud, 8N1
constexpr double FloodTarget = 10e6;

struct Round {
  double bytesPerSecond;
  double cpuNsPerByte;  // whole process less the writer
  bool intact;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = int(OptionValue(argc, argv, "--rounds", 9));
  const std::uint32_t size = CaptureCapacity;
  const ReaderFigures reader = RunPlainReader(size, size * 64, 0);
  BenchApp app;
  std::vector<Round> results;
  std::unique_ptr<DeviceWriter> writer;
  UsageSnapshot before;
  UsageSnapshot total{};

  auto startRound = [&] {
    before = TakeUsage();
    writer = std::make_unique<DeviceWriter>(app.Device(),
                                            WriterPlan{std::uint32_t(results.size()) * size, size, size, 0});
  };
  app.OnDelivered = [&](std::uint32_t captured) {
    if (captured < size) return;
    const std::int64_t end = NowNs();
    writer->Join();
    const UsageSnapshot used = UsageBetween(before, TakeUsage());
    const double seconds = double(end - writer->StartNs()) / 1e9;
    const double cpu = double(used.processCpuNs - writer->CpuNs());
    results.push_back(
        {size / seconds, cpu / size, CaptureMatchesPattern(std::uint32_t(results.size()) * size, size)});
    if (results.size() == 1) total = used;
    writer.reset();
    app.Reset();
    if (int(results.size()) < rounds) {
      startRound();
    } else {
      BenchApp::Quit();
    }
  };
  QTimer::singleShot(200, startRound);  // once the window is up and idle
  app.Run();

  std::printf("Ceiling: %d rounds of %u bytes flooded into the pty (nproc %u)\n", rounds, size,
              std::thread::hardware_concurrency());
  double worst = 1e300;
  double best = 0;
  bool intact = true;
  for (std::size_t i = 0; i < results.size(); ++i) {
    std::printf("  round %zu: %12.0f bytes/s = %7.1f x line rate, %6.3f us CPU per byte, capture %s\n", i + 1,
                results[i].bytesPerSecond, results[i].bytesPerSecond / LineRate, results[i].cpuNsPerByte / 1e3,
                results[i].intact ? "intact" : "WRONG");
    worst = std::min(worst, results[i].bytesPerSecond);
    best = std::max(best, results[i].bytesPerSecond);
    intact = intact && results[i].intact;
  }
  std::vector<double> rates;
  for (const Round& round : results) rates.push_back(round.bytesPerSecond);
  std::sort(rates.begin(), rates.end());
  const double median = rates.empty() ? 0 : rates[rates.size() / 2];
  PrintFigure("median round", median, "bytes/s", ">= 10000000", median >= FloodTarget);
  PrintFigure("slowest round", worst, "bytes/s");
  PrintFigure("slowest round / line rate", worst / LineRate, "x");
  PrintFigure("fastest round", best, "bytes/s");
  PrintFigure("plain reader flooded, same run", reader.bytesPerSecond, "bytes/s");
  PrintFigure("median round / plain reader", median / reader.bytesPerSecond, "x");
  std::printf("  every byte captured unchanged and in order: %s\n", intact ? "yes" : "NO");
  std::printf("  threads during round 1:\n");
  PrintThreads(total);
  return 0;
}
