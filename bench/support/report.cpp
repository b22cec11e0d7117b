/*
 * Prints benchmark figures to standard output in aligned columns, and holds two helpers for the
 * benchmarks: a check of the captured bytes against the writer's pattern, and a lookup of numeric
 * command-line options.
 */
#include "bench/support/report.h"

#include <cstdio>
#include <cstdlib>

#include "app/capture_store.h"
#include "bench/support/device_writer.h"

void PrintFigure(const std::string& name, double value, const std::string& unit, const std::string& target,
                 bool met) {
  std::printf("  %-44s %12.3f %-10s", name.c_str(), value, unit.c_str());
  // Without a target no verdict is printed and met is ignored.
  if (!target.empty()) std::printf("  target %s: %s", target.c_str(), met ? "met" : "MISSED");
  std::printf("\n");
}

void PrintThreads(const UsageSnapshot& used) {
  // The share of a core is CPU time over wall time: 50 ms in 2 s prints as 2.5.
  const double seconds = double(used.wallNs) / 1e9;
  std::printf("  %-34s %10s %8s %12s %12s\n", "thread", "CPU ms", "% core", "vol. sw.", "invol. sw.");
  for (const auto& [tid, usage] : used.threads) {
    std::printf("  %-34s %10.3f %8.3f %12lld %12lld\n", ThreadRole(tid, usage).c_str(), double(usage.cpuNs) / 1e6,
                double(usage.cpuNs) / 1e9 / seconds * 100, static_cast<long long>(usage.voluntarySwitches),
                static_cast<long long>(usage.involuntarySwitches));
  }
}

bool CaptureMatchesPattern(std::uint32_t first, std::uint32_t count) {
  // Comparing the counts first keeps the loop within the bytes captured.
  if (CaptureCount != count) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (CaptureBuffer[i] != PatternByte(first + i)) return false;
  }
  return true;
}

long OptionValue(int argc, char** argv, const std::string& name, long fallback) {
  // Stops one short of the end so that a value always follows; a name given last yields the
  // fallback. The first match wins, and text that is no number reads as 0.
  for (int i = 1; i + 1 < argc; ++i) {
    if (name == argv[i]) return std::strtol(argv[i + 1], nullptr, 10);
  }
  return fallback;
}
