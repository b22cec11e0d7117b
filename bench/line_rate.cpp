// Line rate: the device sends at 3,840 bytes a second, the most that 38,400
// baud 8N1 carries, in two shapes: one byte per write (a UART without FIFO)
// and 64 bytes 60 times a second (a USB adapter's latency timer). Each shape
// runs plain and with a modal report open for the middle third; one more run
// stalls the window's thread to show the margin. Measured: the largest lag in
// bytes between written and captured, the CPU time the process uses and the
// wake-ups (voluntary context switches) of the window's thread and of the
// serial watcher per byte, each beside the plain reader (a reader like `cat`,
// bench/support/plain_reader) measured in the same run with the same writer;
// with 64-byte writes, also beside a bare Qt window whose label is set at the
// same pace (bench/support/bare_window), measured in the same run too.
//
//   portgrab_bench_line_rate [--bytes N] [--case NAME]

#include <unistd.h>
#include <QDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/capture_store.h"
#include "app/main_window.h"
#include "bench/support/bare_window.h"
#include "bench/support/bench_app.h"
#include "bench/support/device_writer.h"
#include "bench/support/paint_counter.h"
#include "bench/support/plain_reader.h"
#include "bench/support/process_usage.h"
#include "bench/support/report.h"
#include "platform/forms/application.h"
#include "platform/forms/error_report.h"

namespace {

constexpr double LineRate = 3840;
constexpr std::uint32_t LagTarget = 64;
constexpr double CpuTargetOfReader1Byte = 0.8;  // x the plain reader's CPU, 1-byte writes
constexpr double CpuTarget64BytePercent = 1;
constexpr double CpuTargetOfBareWindow64Byte = 1.2;  // x the bare Qt window's CPU, 64-byte writes
constexpr double WakeUpsTarget1Byte = 0.25;          // per byte, both threads together
constexpr int StallMs = 250;

struct Case {
  const char* name;
  std::uint32_t chunk;
  bool modal;  // a modal report open for the middle third
  bool stall;  // the window's thread blocked for StallMs at the middle
};

constexpr Case Cases[] = {
    {"1-byte", 1, false, false},        {"1-byte+modal", 1, true, false}, {"64-byte", 64, false, false},
    {"64-byte+modal", 64, true, false}, {"1-byte+stall", 1, false, true},
};

struct Outcome {
  std::uint32_t maxLag = 0;
  std::uint32_t maxLagModal = 0;
  std::uint32_t capturedWhileModal = 0;
  double programCpuPercent = 0;
  double processCpuPercent = 0;
  double seconds = 0;
  bool intact = false;
  long labelPaints = 0;
  long windowSyncs = 0;
  UsageSnapshot used;
};

Outcome RunCase(const Case& shape, std::uint32_t total) {
  BenchApp app;
  Outcome outcome;
  PaintCounter paints(*Form1->Label2->View(), *Form1->Handle());
  long paintsBefore = 0;
  long syncsBefore = 0;
  const int durationMs = int(total / LineRate * 1000);
  std::atomic<bool> modalOpen{false};
  std::uint32_t maxLag = 0;
  std::uint32_t maxLagModal = 0;
  auto afterWrite = [&](std::uint32_t written) {
    const std::uint32_t lag = written - app.Captured();
    maxLag = std::max(maxLag, lag);
    if (modalOpen.load(std::memory_order_relaxed)) maxLagModal = std::max(maxLagModal, lag);
  };

  std::unique_ptr<DeviceWriter> writer;
  UsageSnapshot before;
  UsageSnapshot after;
  std::uint32_t atModalOpen = 0;

  app.OnDelivered = [&](std::uint32_t captured) {
    if (captured < total) return;
    after = TakeUsage();
    outcome.labelPaints = paints.LabelPaints() - paintsBefore;
    outcome.windowSyncs = paints.WindowSyncs() - syncsBefore;
    BenchApp::Quit();
  };
  auto start = [&] {
    paintsBefore = paints.LabelPaints();
    syncsBefore = paints.WindowSyncs();
    before = TakeUsage();
    writer = std::make_unique<DeviceWriter>(app.Device(), WriterPlan{0, total, shape.chunk, LineRate}, afterWrite);
    if (shape.modal) {
      QTimer::singleShot(durationMs / 3, Qt::PreciseTimer, [&] {
        Application->OnModalShown = [&](QDialog& dialog) {
          atModalOpen = CaptureCount;
          modalOpen = true;
          QTimer::singleShot(durationMs / 3, Qt::PreciseTimer, &dialog, [&dialog] { dialog.done(0); });
        };
        ShowException("Benchmark: a report open for the middle third");
        modalOpen = false;
        outcome.capturedWhileModal = CaptureCount - atModalOpen;
      });
    }
    if (shape.stall) {
      QTimer::singleShot(durationMs / 2, Qt::PreciseTimer,
                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(StallMs)); });
    }
  };
  QTimer::singleShot(200, start);  // once the window is up and idle
  app.Run();
  writer->Join();

  const UsageSnapshot used = UsageBetween(before, after);
  outcome.maxLag = maxLag;
  outcome.maxLagModal = maxLagModal;
  outcome.seconds = double(used.wallNs) / 1e9;
  outcome.processCpuPercent = double(used.processCpuNs) / double(used.wallNs) * 100;
  outcome.programCpuPercent = double(used.processCpuNs - writer->CpuNs()) / double(used.wallNs) * 100;
  outcome.intact = CaptureMatchesPattern(0, total);
  outcome.used = used;
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const auto total = std::uint32_t(std::clamp<long>(OptionValue(argc, argv, "--bytes", 65536), 64, 65536));
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--case") only = argv[i + 1];
  }
  std::printf("Line rate: %u bytes at %.0f bytes/s (nproc %u)\n", total, LineRate,
              std::thread::hardware_concurrency());
  std::map<std::uint32_t, ReaderFigures> readers;  // by chunk size, measured once in this run
  std::optional<BareWindowFigures> bare;           // with 64-byte writes, measured once in this run
  for (const Case& shape : Cases) {
    if (!only.empty() && only != shape.name) continue;
    if (!readers.count(shape.chunk)) readers[shape.chunk] = RunPlainReader(shape.chunk, total, LineRate);
    const ReaderFigures& reader = readers[shape.chunk];
    if (shape.chunk == 64 && !bare) bare = RunBareWindow(shape.chunk, total, LineRate);
    const Outcome outcome = RunCase(shape, total);
    std::printf("\n%s: %u-byte writes, %.0f a second%s%s, %.2f s\n", shape.name, shape.chunk,
                LineRate / shape.chunk, shape.modal ? ", modal report open for the middle third" : "",
                shape.stall ? ", window's thread stalled 250 ms at the middle" : "", outcome.seconds);
    if (shape.stall) {
      PrintFigure("largest lag (stall: margin, no target)", outcome.maxLag, "bytes");
    } else {
      PrintFigure("largest lag written - captured", outcome.maxLag, "bytes", "<= 64", outcome.maxLag <= LagTarget);
    }
    if (shape.modal) {
      PrintFigure("largest lag while the report is open", outcome.maxLagModal, "bytes", "<= 64",
                  outcome.maxLagModal <= LagTarget);
      PrintFigure("bytes captured while the report is open", outcome.capturedWhileModal, "bytes");
    }
    const double cpu = outcome.programCpuPercent;
    const bool plain = !shape.modal && !shape.stall;
    if (shape.chunk == 64 && plain) {
      PrintFigure("CPU, process less the device writer", cpu, "% core", "<= 1 %", cpu <= CpuTarget64BytePercent);
    } else {
      PrintFigure("CPU, process less the device writer", cpu, "% core");
    }
    PrintFigure("CPU of the plain reader, same writer", reader.cpuPercent, "% core");
    if (shape.chunk == 1 && plain) {
      PrintFigure("CPU / plain reader", cpu / reader.cpuPercent, "x", "<= 0.8",
                  cpu <= CpuTargetOfReader1Byte * reader.cpuPercent);
    } else {
      PrintFigure("CPU / plain reader", cpu / reader.cpuPercent, "x");
    }
    if (shape.chunk == 64 && bare) {
      PrintFigure("CPU of a bare Qt window, label set as often", bare->cpuPercent, "% core");
      PrintFigure("CPU / bare Qt window", cpu / bare->cpuPercent, "x", plain ? "<= 1.2" : "",
                  cpu <= CpuTargetOfBareWindow64Byte * bare->cpuPercent);
    }
    PrintFigure("CPU, whole benchmark process", outcome.processCpuPercent, "% core");
    // Wake-ups: every voluntary context switch is a sleep, and the wake-up after it.
    double window = 0;
    double watcher = 0;
    for (const auto& [tid, usage] : outcome.used.threads) {
      if (tid == getpid()) window += double(usage.voluntarySwitches);
      if (usage.name == "serial watcher") watcher += double(usage.voluntarySwitches);
    }
    const double wakeUps = (window + watcher) / total;
    PrintFigure("context switches per byte, window's thread", window / total, "");
    PrintFigure("context switches per byte, serial watcher", watcher / total, "");
    if (shape.chunk == 1 && plain) {
      PrintFigure("wake-ups per byte, both threads", wakeUps, "", "<= 0.25", wakeUps <= WakeUpsTarget1Byte);
    } else {
      PrintFigure("wake-ups per byte, both threads", wakeUps, "");
    }
    PrintFigure("context switches per byte, plain reader", reader.switchesPerByte, "");
    PrintFigure("paints of the address label", outcome.labelPaints / outcome.seconds, "per s");
    PrintFigure("repaints of the window (backing-store syncs)", outcome.windowSyncs / outcome.seconds, "per s");
    std::printf("  every byte captured unchanged and in order: %s\n", outcome.intact ? "yes" : "NO");
    PrintThreads(outcome.used);
  }
  return 0;
}
