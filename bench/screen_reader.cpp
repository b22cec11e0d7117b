// A screen reader listening: the real window on Xvfb with the accessibility
// bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), the AT-SPI registry on a
// private session's accessibility bus, and, in the listening rounds, a reader
// registered for name changes as Orca is. The device sends at the line rate
// in both shapes; each shape runs with nobody listening, then with the
// reader. Measured: the program's CPU, the accessibility bus daemon's CPU, the
// D-Bus messages a second on that bus, the name changes the reader heard and
// whether the last of them is the address the label shows.
//
//   portgrab_bench_screen_reader [--bytes N] [--case 1-byte|64-byte]

#include <pthread.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/capture_store.h"
#include "app/main_window.h"
#include "bench/support/bench_app.h"
#include "bench/support/desktop.h"
#include "bench/support/device_writer.h"
#include "bench/support/paint_counter.h"
#include "bench/support/process_usage.h"
#include "bench/support/report.h"
#include "platform/forms/application.h"

namespace {

constexpr double LineRate = 3840;
constexpr double CpuRatioTarget = 1.2;

// Where the end-to-end tests' modules are, for the reader to import.
constexpr const char* HarnessFolder = PORTGRAB_SOURCE_DIR "/tests/e2e";

// The reader: the end-to-end tests' listener, registered with the registry for
// name changes. It says "ready", and when its input closes, how many name
// changes it heard and the name of the object of the last one.
constexpr const char* ReaderScript = R"py(
import sys
sys.path.insert(0, sys.argv[1])
from atspi_events import EventListener
with EventListener(sys.argv[2], ["object:property-change:accessible-name"]) as events:
    print("ready", flush=True)
    sys.stdin.read()
    heard = [e for e in events.since(0) if e.member == "PropertyChange" and e.kind == "accessible-name"]
    # The event names the object; the reader reads its name, as Orca does.
    name = "-"
    if heard:
        try:
            reply = events.call(heard[-1].sender, heard[-1].path, "org.freedesktop.DBus.Properties", "Get", "ss",
                               ["org.a11y.atspi.Accessible", "Name"])
            name = reply[0]
        except Exception as error:
            name = "(unreadable: %s)" % error
    print(len(heard), name, flush=True)
)py";

// Counts every message on the accessibility bus, as dbus-monitor sees them.
class MessageCounter {
 public:
  explicit MessageCounter(const std::string& bus)
      : monitor_({"dbus-monitor", "--address", bus, "--profile"}), thread_([this] { Count(); }) {}
  ~MessageCounter() {
    stop_ = true;
    thread_.join();
  }
  long Messages() const { return messages_.load(); }

 private:
  void Count() {
    pthread_setname_np(pthread_self(), "bench-monitor");  // ours, not the program's
    while (!stop_) {
      const std::string line = monitor_.ReadLine(100);
      if (!line.empty() && line[0] != '#') messages_.fetch_add(1);
    }
  }
  Spawned monitor_;
  std::atomic<long> messages_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Round {
  double seconds = 0;
  double programCpuPercent = 0;
  double busCpuPercent = 0;
  double messagesPerSecond = 0;
  double labelPaintsPerSecond = 0;
  long heard = -1;  // name changes the reader heard; -1: no reader
  std::string lastHeard;
  std::string shown;
  bool intact = false;
  UsageSnapshot used;
};

Round RunRound(std::uint32_t chunk, std::uint32_t total, const PrivateDesktop& desktop, MessageCounter& bus,
               bool listening) {
  std::unique_ptr<Spawned> reader;
  if (listening) {
    reader = std::make_unique<Spawned>(
        std::vector<std::string>{"python3", "-c", ReaderScript, HarnessFolder, desktop.AccessibilityBus()});
    if (reader->ReadLine(30000) != "ready") throw std::runtime_error("the reader did not register");
  }
  Round round;
  std::string readerResult;
  {
    BenchApp app("xcb");
    PaintCounter paints(*Form1->Label2->View(), *Form1->Handle());
    long paintsBefore = 0;
    long messagesBefore = 0;
    long long busBefore = 0;
    UsageSnapshot before;
    UsageSnapshot after;
    long long busAfter = 0;
    long messagesAfter = 0;
    std::unique_ptr<DeviceWriter> writer;
    std::thread readerDone;
    app.OnDelivered = [&](std::uint32_t captured) {
      if (captured < total) return;
      after = TakeUsage();
      busAfter = ProcessCpuNs(desktop.AccessibilityBusDaemon());
      messagesAfter = bus.Messages();
      round.labelPaintsPerSecond = double(paints.LabelPaints() - paintsBefore);
      // The label's last notice follows within a frame: give it time to go
      // out, then the reader reads the name while the window still answers.
      QTimer::singleShot(200, [&] {
        if (!reader) return BenchApp::Quit();
        readerDone = std::thread([&] {
          pthread_setname_np(pthread_self(), "bench-reader");
          reader->CloseInput();
          readerResult = reader->ReadLine(30000);
          BenchApp::Quit();
        });
      });
    };
    // Once the window is up, the bridge has registered and start-up's calls are over.
    QTimer::singleShot(1000, [&] {
      paintsBefore = paints.LabelPaints();
      before = TakeUsage();
      busBefore = ProcessCpuNs(desktop.AccessibilityBusDaemon());
      messagesBefore = bus.Messages();
      writer = std::make_unique<DeviceWriter>(app.Device(), WriterPlan{0, total, chunk, LineRate});
    });
    app.Run();
    writer->Join();
    if (readerDone.joinable()) readerDone.join();
    round.used = UsageBetween(before, after);
    round.seconds = double(round.used.wallNs) / 1e9;
    // The program's own threads: the benchmark's (the device writer, the
    // message counter) are left out.
    std::int64_t programNs = 0;
    for (const auto& [tid, usage] : round.used.threads) {
      if (usage.name.rfind("bench-", 0) != 0) programNs += usage.cpuNs;
    }
    round.programCpuPercent = double(programNs) / double(round.used.wallNs) * 100;
    round.busCpuPercent = double(busAfter - busBefore) / double(round.used.wallNs) * 100;
    round.messagesPerSecond = double(messagesAfter - messagesBefore) / round.seconds;
    round.labelPaintsPerSecond /= round.seconds;
    round.intact = CaptureMatchesPattern(0, total);
    round.shown = Form1->Label2->Caption();
  }
  const auto space = readerResult.find(' ');
  if (space != std::string::npos) {
    round.heard = std::stol(readerResult.substr(0, space));
    round.lastHeard = readerResult.substr(space + 1);
  }
  return round;
}

void PrintRound(const char* who, const Round& round) {
  std::printf("  %s, %.2f s\n", who, round.seconds);
  PrintFigure("CPU, program (threads less the benchmark's)", round.programCpuPercent, "% core");
  PrintFigure("CPU, accessibility bus daemon", round.busCpuPercent, "% core");
  PrintFigure("D-Bus messages on the accessibility bus", round.messagesPerSecond, "per s");
  PrintFigure("paints of the address label", round.labelPaintsPerSecond, "per s");
  if (round.heard >= 0) {
    PrintFigure("name changes the reader heard", double(round.heard) / round.seconds, "per s");
    std::printf("  last name heard %s, label shows %s: %s\n", round.lastHeard.c_str(), round.shown.c_str(),
                round.lastHeard == round.shown ? "the same" : "DIFFERENT");
  }
  std::printf("  every byte captured unchanged and in order: %s\n", round.intact ? "yes" : "NO");
  PrintThreads(round.used);
}

}  // namespace

int Run(int argc, char** argv) {
  const auto total = std::uint32_t(std::clamp<long>(OptionValue(argc, argv, "--bytes", 38400), 64, 65536));
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--case") only = argv[i + 1];
  }
  PrivateDesktop desktop;
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  MessageCounter bus(desktop.AccessibilityBus());
  std::printf("Screen reader: %u bytes at %.0f bytes/s on Xvfb, accessibility bridge on (nproc %u)\n", total,
              LineRate, std::thread::hardware_concurrency());
  for (const std::uint32_t chunk : {1u, 64u}) {
    const std::string name = std::to_string(chunk) + "-byte";
    if (!only.empty() && only != name) continue;
    std::printf("\n%s: %u-byte writes, %.0f a second\n", name.c_str(), chunk, LineRate / chunk);
    const Round quiet = RunRound(chunk, total, desktop, bus, false);
    PrintRound("nobody listening", quiet);
    const Round heard = RunRound(chunk, total, desktop, bus, true);
    PrintRound("a reader listening for name changes", heard);
    const double ratio = heard.programCpuPercent / quiet.programCpuPercent;
    PrintFigure("program CPU, listening / nobody listening", ratio, "x", "<= 1.2", ratio <= CpuRatioTarget);
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "portgrab_bench_screen_reader: %s\n", error.what());
    return 1;
  }
}
