// Rates: a device that sends one byte per write, at 384, 1,000, 3,840 and
// 10,000 writes a second, the program beside the real `cat` (on a raw line)
// and beside two floors: a one-thread epoll reader that holds off at the same
// pace as the program (bench/support/rate_readers), and the toolkit's own, a
// bare Qt window whose label changes as seldom as the lag target allows, once
// per 64 bytes or per display frame, whichever comes first
// (bench/support/bare_window). All four run in each round, in turns that
// rotate from round to round so that a busy spell on this shared machine falls
// on each of them alike. Measured: CPU (the program's process less the device
// writer), wake-ups per byte, and the largest lag between a byte's write and
// the end of the delivery that captured it, in bytes and in time; then once
// more per rate with a modal report open for the middle third, for the lag
// alone.
//
//   portgrab_bench_rates [--seconds S] [--rounds N] [--rate R] [--program-only]
//
// --rate runs that rate alone; --program-only runs the program alone, without
// the readers or the modal runs (for a profiler).

#include <unistd.h>

#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/capture_store.h"
#include "bench/support/bare_window.h"
#include "bench/support/bench_app.h"
#include "bench/support/device_writer.h"
#include "bench/support/process_usage.h"
#include "bench/support/rate_readers.h"
#include "bench/support/report.h"
#include "platform/forms/application.h"
#include "platform/forms/error_report.h"

namespace {

constexpr double Rates[] = {384, 1000, 3840, 10000};
constexpr double TargetOfCat = 1.0;
constexpr double TargetOfFloor = 2.5;  // at 3,840 writes a second
constexpr double FloorRate = 3840;
constexpr std::uint32_t LagTargetBytes = 64;
constexpr double LagTargetMs = 17;  // one display frame

// The fewest label changes a second that any window meeting the lag target
// can make at a rate: one per 64 bytes, and at least one per display frame.
double FewestChangesPerSecond(double rate) {
  return std::min(rate, std::max(rate / LagTargetBytes, 1000 / LagTargetMs));
}

struct ProgramFigures {
  double cpuPercent = 0;
  double wakeUpsPerByte = 0;  // window's thread and watcher
  double windowCpuPercent = 0;
  double watcherCpuPercent = 0;
  double deliveriesPerSecond = 0;
  std::uint32_t maxLagBytes = 0;
  double maxLagMs = 0;
  bool intact = false;
};

ProgramFigures RunProgram(double rate, std::uint32_t total, bool modal) {
  BenchApp app;
  ProgramFigures figures;
  std::vector<std::atomic<std::int64_t>> writtenNs(total);
  std::atomic<std::uint32_t> maxLagBytes{0};
  auto afterWrite = [&](std::uint32_t written) {
    writtenNs[written - 1].store(NowNs(), std::memory_order_release);
    const std::uint32_t lag = written - app.Captured();
    if (lag > maxLagBytes.load(std::memory_order_relaxed)) maxLagBytes.store(lag, std::memory_order_relaxed);
  };
  std::unique_ptr<DeviceWriter> writer;
  UsageSnapshot before;
  UsageSnapshot after;
  std::uint32_t delivered = 0;
  long deliveries = 0;
  std::int64_t maxLagNs = 0;
  app.OnDelivered = [&](std::uint32_t captured) {
    if (captured == delivered) return;
    // The oldest byte of this delivery waited longest; one not stamped yet
    // was taken before its write had even returned.
    const std::int64_t oldestNs = writtenNs[delivered].load(std::memory_order_acquire);
    if (oldestNs != 0) maxLagNs = std::max(maxLagNs, NowNs() - oldestNs);
    delivered = captured;
    ++deliveries;
    if (captured < total) return;
    after = TakeUsage();
    BenchApp::Quit();
  };
  const int durationMs = int(total / rate * 1000);
  QTimer::singleShot(200, [&] {  // once the window is up and idle
    before = TakeUsage();
    writer = std::make_unique<DeviceWriter>(app.Device(), WriterPlan{0, total, 1, rate, false}, afterWrite);
    if (!modal) return;
    QTimer::singleShot(durationMs / 3, Qt::PreciseTimer, [&] {
      Application->OnModalShown = [&](QDialog& dialog) {
        QTimer::singleShot(durationMs / 3, Qt::PreciseTimer, &dialog, [&dialog] { dialog.done(0); });
      };
      ShowException("Benchmark: a report open for the middle third");
    });
  });
  app.Run();
  writer->Join();
  const UsageSnapshot used = UsageBetween(before, after);
  figures.cpuPercent = double(used.processCpuNs - writer->CpuNs()) / double(used.wallNs) * 100;
  double switches = 0;
  for (const auto& [tid, usage] : used.threads) {
    if (tid == getpid() || usage.name == "serial watcher") switches += double(usage.voluntarySwitches);
    const double percent = double(usage.cpuNs) / double(used.wallNs) * 100;
    if (tid == getpid()) figures.windowCpuPercent = percent;
    if (usage.name == "serial watcher") figures.watcherCpuPercent = percent;
  }
  figures.wakeUpsPerByte = switches / total;
  figures.deliveriesPerSecond = double(deliveries) / (double(used.wallNs) / 1e9);
  figures.maxLagBytes = maxLagBytes.load();
  figures.maxLagMs = double(maxLagNs) / 1e6;
  figures.intact = CaptureMatchesPattern(0, total);
  return figures;
}

struct Totals {
  double program = 0;
  double cat = 0;
  double floor = 0;
  double bare = 0;      // the bare Qt window
  double lowest = 1e9;  // of the rounds' program / cat
  double highest = 0;
  double lowestFloor = 1e9;  // of the rounds' program / floor
  double highestFloor = 0;
  ProgramFigures worst;  // the largest lags and wake-ups of the rounds
  double catWakeUps = 0;
  double floorWakeUps = 0;
  bool intact = true;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = double(std::clamp<long>(OptionValue(argc, argv, "--seconds", 4), 1, 60));
  const int rounds = int(std::clamp<long>(OptionValue(argc, argv, "--rounds", 3), 1, 50));
  std::printf(
      "Rates: 1-byte writes for %.0f s at each rate, %d rounds, program / cat / floor / bare Qt window in turn "
      "(nproc %u)\n",
      seconds, rounds, std::thread::hardware_concurrency());
  const double onlyRate = double(OptionValue(argc, argv, "--rate", 0));
  bool programOnly = false;
  for (int i = 1; i < argc; ++i) programOnly = programOnly || std::string(argv[i]) == "--program-only";
  if (programOnly) {
    for (const double rate : Rates) {
      if (onlyRate != 0 && rate != onlyRate) continue;
      const ProgramFigures figures =
          RunProgram(rate, std::uint32_t(std::min(rate * seconds, double(CaptureCapacity))), false);
      std::printf(
          "  %5.0f writes/s: program %.3f %% (window's thread %.3f, watcher %.3f), %.1f deliveries/s, %.3f "
          "wake-ups "
          "per byte, lag %u bytes, %.2f ms\n",
          rate, figures.cpuPercent, figures.windowCpuPercent, figures.watcherCpuPercent,
          figures.deliveriesPerSecond, figures.wakeUpsPerByte, figures.maxLagBytes, figures.maxLagMs);
    }
    return 0;
  }
  std::vector<Totals> totals(std::size(Rates));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t r = 0; r < std::size(Rates); ++r) {
      const double rate = Rates[r];
      if (onlyRate != 0 && rate != onlyRate) continue;
      const auto total = std::uint32_t(std::min(rate * seconds, double(CaptureCapacity)));
      double program = 0;
      double cat = 0;
      double floor = 0;
      double bare = 0;
      for (int turn = 0; turn < 4; ++turn) {
        switch ((turn + round) % 4) {
          case 0: {
            const ProgramFigures figures = RunProgram(rate, total, false);
            program = figures.cpuPercent;
            Totals& t = totals[r];
            t.worst.maxLagBytes = std::max(t.worst.maxLagBytes, figures.maxLagBytes);
            t.worst.maxLagMs = std::max(t.worst.maxLagMs, figures.maxLagMs);
            t.worst.wakeUpsPerByte = std::max(t.worst.wakeUpsPerByte, figures.wakeUpsPerByte);
            t.worst.deliveriesPerSecond = std::max(t.worst.deliveriesPerSecond, figures.deliveriesPerSecond);
            t.intact = t.intact && figures.intact;
            break;
          }
          case 1: {
            const RateFigures figures = RunCat(total, rate);
            cat = figures.cpuPercent;
            totals[r].catWakeUps = std::max(totals[r].catWakeUps, figures.wakeUpsPerByte);
            break;
          }
          case 2: {
            const RateFigures figures = RunFloorReader(total, rate);
            floor = figures.cpuPercent;
            totals[r].floorWakeUps = std::max(totals[r].floorWakeUps, figures.wakeUpsPerByte);
            break;
          }
          default: {
            const double changes = FewestChangesPerSecond(rate);
            bare = RunBareWindow(1, std::uint32_t(changes * seconds), changes).cpuPercent;
            break;
          }
        }
      }
      Totals& t = totals[r];
      t.program += program;
      t.cat += cat;
      t.floor += floor;
      t.bare += bare;
      t.lowest = std::min(t.lowest, program / cat);
      t.highest = std::max(t.highest, program / cat);
      t.lowestFloor = std::min(t.lowestFloor, program / floor);
      t.highestFloor = std::max(t.highestFloor, program / floor);
      std::printf(
          "  round %d, %5.0f writes/s: program %.3f %%, cat %.3f %%, floor %.3f %%, bare Qt window %.3f %%: "
          "%.2f x cat, %.2f x floor\n",
          round + 1, rate, program, cat, floor, bare, program / cat, program / floor);
      std::fflush(stdout);
    }
  }
  for (std::size_t r = 0; r < std::size(Rates); ++r) {
    const double rate = Rates[r];
    if (onlyRate != 0 && rate != onlyRate) continue;
    const Totals& t = totals[r];
    std::printf("\n%.0f one-byte writes a second, %d rounds:\n", rate, rounds);
    PrintFigure("CPU of the program, mean", t.program / rounds, "% core");
    PrintFigure("CPU of cat, mean", t.cat / rounds, "% core");
    PrintFigure("CPU of the floor reader, mean", t.floor / rounds, "% core");
    std::printf("  CPU of a bare Qt window, %.0f changes a second, the fewest the lag target allows:\n",
                FewestChangesPerSecond(rate));
    PrintFigure("  mean", t.bare / rounds, "% core");
    PrintFigure("  bare Qt window / cat", t.bare / t.cat, "x");
    PrintFigure("  bare Qt window / floor", t.bare / t.floor, "x");
    PrintFigure("  program / bare Qt window", t.program / t.bare, "x");
    PrintFigure("program / cat, all rounds", t.program / t.cat, "x", "<= 1.0", t.program <= TargetOfCat * t.cat);
    std::printf("  %-44s %5.2f - %.2f\n", "program / cat, the rounds' range", t.lowest, t.highest);
    if (rate == FloorRate) {
      PrintFigure("program / floor, all rounds", t.program / t.floor, "x", "<= 2.5",
                  t.program <= TargetOfFloor * t.floor);
    } else {
      PrintFigure("program / floor, all rounds", t.program / t.floor, "x");
    }
    std::printf("  %-44s %5.2f - %.2f\n", "program / floor, the rounds' range", t.lowestFloor, t.highestFloor);
    PrintFigure("largest lag, bytes", t.worst.maxLagBytes, "bytes", "<= 64",
                t.worst.maxLagBytes <= LagTargetBytes);
    PrintFigure("largest lag, time", t.worst.maxLagMs, "ms", "<= 17", t.worst.maxLagMs <= LagTargetMs);
    PrintFigure("deliveries a second, the most of the rounds", t.worst.deliveriesPerSecond, "per s");
    PrintFigure("wake-ups per byte, program (both threads)", t.worst.wakeUpsPerByte, "");
    PrintFigure("wake-ups per byte, cat", t.catWakeUps, "");
    PrintFigure("wake-ups per byte, floor reader", t.floorWakeUps, "");
    std::printf("  every byte captured unchanged and in order: %s\n", t.intact ? "yes" : "NO");
  }
  std::printf("\nWith a modal report open for the middle third:\n");
  for (const double rate : Rates) {
    if (onlyRate != 0 && rate != onlyRate) continue;
    const auto total = std::uint32_t(std::min(rate * seconds, double(CaptureCapacity)));
    const ProgramFigures figures = RunProgram(rate, total, true);
    std::printf("  %.0f writes/s:\n", rate);
    PrintFigure("largest lag, bytes", figures.maxLagBytes, "bytes", "<= 64",
                figures.maxLagBytes <= LagTargetBytes);
    PrintFigure("largest lag, time", figures.maxLagMs, "ms", "<= 17", figures.maxLagMs <= LagTargetMs);
    std::printf("  every byte captured unchanged and in order: %s\n", figures.intact ? "yes" : "NO");
  }
  return 0;
}
