// A screen reader listening: the real window on Xvfb with the accessibility
// bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), the AT-SPI registry on a
// private session's accessibility bus, and in turn: nobody listening; a reader
// that registers for name changes as Orca does but asks nothing back;
// Debian's Orca itself, which asks the program about each notice; and Orca
// started and quit again before the bytes come. The device sends at the line
// rate in both shapes, and the kinds alternate over the rounds, since the
// machine's load drifts. Measured: the program's CPU, Orca's, the
// accessibility bus daemon's, the D-Bus messages and the name changes a second
// on that bus, and whether the last name the reader heard is the address the
// label shows. Each figure is printed beside its target and the figure with
// nobody listening of the same run.
//
//   portgrab_bench_screen_reader [--bytes N] [--case 1-byte|64-byte] [--rounds N]

#include <pthread.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/capture_store.h"
#include "app/main_window.h"
#include "bench/support/bench_app.h"
#include "bench/support/desktop.h"
#include "bench/support/device_writer.h"
#include "bench/support/orca.h"
#include "bench/support/paint_counter.h"
#include "bench/support/process_usage.h"
#include "bench/support/report.h"
#include "platform/forms/application.h"
#include "platform/forms/form.h"

namespace {

constexpr double LineRate = 3840;
constexpr double CpuRatioTarget = 1.2;

// Where the end-to-end tests' modules are, for the reader to import.
constexpr const char* HarnessFolder = PORTGRAB_SOURCE_DIR "/tests/e2e";

constexpr double OrcaExtraCpuTarget = 1.0;  // points of a core
constexpr double OrcaCpuTarget = 1.5;       // % of a core
constexpr double BusCpuTarget = 0.5;        // % of a core

enum class Listener { Nobody, Reader, Orca, OrcaQuit };

const char* Describe(Listener listener) {
  switch (listener) {
    case Listener::Nobody:
      return "nobody listening";
    case Listener::Reader:
      return "a reader listening for name changes";
    case Listener::Orca:
      return "Orca running";
    case Listener::OrcaQuit:
      return "Orca started and quit";
  }
  return "";
}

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

// Counts every message on the accessibility bus, as dbus-monitor sees them,
// and among them the property changes (the label's name changes).
class MessageCounter {
 public:
  explicit MessageCounter(const std::string& bus)
      : monitor_({"dbus-monitor", "--address", bus, "--profile"}), thread_([this] { Count(); }) {}
  ~MessageCounter() {
    stop_ = true;
    thread_.join();
  }
  long Messages() const { return messages_.load(); }
  long NameChanges() const { return nameChanges_.load(); }

 private:
  void Count() {
    pthread_setname_np(pthread_self(), "bench-monitor");  // ours, not the program's
    while (!stop_) {
      const std::string line = monitor_.ReadLine(100);
      if (line.empty() || line[0] == '#') continue;
      messages_.fetch_add(1);
      // "sig <time> <serial> <sender> <destination> <path> <interface> <member>"
      if (line.rfind("sig\t", 0) == 0 && line.ends_with("\tPropertyChange")) nameChanges_.fetch_add(1);
    }
  }
  Spawned monitor_;
  std::atomic<long> messages_{0};
  std::atomic<long> nameChanges_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Round {
  Listener listener = Listener::Nobody;
  double seconds = 0;
  double programCpuPercent = 0;
  double orcaCpuPercent = -1;  // -1: no Orca running
  double busCpuPercent = 0;
  double messagesPerSecond = 0;
  double nameChangesPerSecond = 0;
  double labelPaintsPerSecond = 0;
  long heard = -1;  // name changes the reader heard; -1: no reader
  std::string lastHeard;
  std::string shown;
  bool intact = false;
  UsageSnapshot used;
};

Round RunRound(std::uint32_t chunk, std::uint32_t total, const PrivateDesktop& desktop, MessageCounter& bus,
               Listener listener) {
  std::unique_ptr<Spawned> reader;
  if (listener == Listener::Reader) {
    reader = std::make_unique<Spawned>(
        std::vector<std::string>{"python3", "-c", ReaderScript, HarnessFolder, desktop.AccessibilityBus()});
    if (reader->ReadLine(30000) != "ready") throw std::runtime_error("the reader did not register");
  }
  // Orca runs before the program starts, as it does for its user.
  std::unique_ptr<Orca> orca;
  if (listener == Listener::Orca || listener == Listener::OrcaQuit) orca = std::make_unique<Orca>(desktop);
  Round round;
  round.listener = listener;
  std::string readerResult;
  {
    BenchApp app("xcb");
    PaintCounter paints(*Form1->Label2->View(), *Form1->Handle());
    long paintsBefore = 0;
    long messagesBefore = 0;
    long nameChangesBefore = 0;
    long long busBefore = 0;
    long long orcaBefore = 0;
    UsageSnapshot before;
    UsageSnapshot after;
    long long busAfter = 0;
    long long orcaAfter = 0;
    long messagesAfter = 0;
    long nameChangesAfter = 0;
    std::unique_ptr<DeviceWriter> writer;
    std::thread readerDone;
    std::thread orcaQuitting;
    std::exception_ptr quitFailed;
    const pid_t orcaPid = listener == Listener::Orca ? orca->Pid() : -1;
    app.OnDelivered = [&](std::uint32_t captured) {
      if (captured < total) return;
      after = TakeUsage();
      busAfter = ProcessCpuNs(desktop.AccessibilityBusDaemon());
      if (orcaPid > 0) orcaAfter = ProcessCpuNs(orcaPid);
      messagesAfter = bus.Messages();
      nameChangesAfter = bus.NameChanges();
      round.labelPaintsPerSecond = double(paints.LabelPaints() - paintsBefore);
      // The label's last notice follows within a notice's period: give it
      // time to go out, then the reader reads the name while the window
      // still answers.
      QTimer::singleShot(400, [&] {
        if (!reader) return BenchApp::Quit();
        readerDone = std::thread([&] {
          pthread_setname_np(pthread_self(), "bench-reader");
          reader->CloseInput();
          readerResult = reader->ReadLine(30000);
          BenchApp::Quit();
        });
      });
    };
    const auto measure = [&] {
      paintsBefore = paints.LabelPaints();
      before = TakeUsage();
      busBefore = ProcessCpuNs(desktop.AccessibilityBusDaemon());
      if (orcaPid > 0) orcaBefore = ProcessCpuNs(orcaPid);
      messagesBefore = bus.Messages();
      nameChangesBefore = bus.NameChanges();
      writer = std::make_unique<DeviceWriter>(app.Device(), WriterPlan{0, total, chunk, LineRate});
    };
    // The window takes the focus, as its user's window has it (the desktop
    // has no window manager to give it): a screen reader works harder for
    // the application of the active window.
    QTimer::singleShot(0, [] { Form1->Handle()->activateWindow(); });
    // Once the window is up, the bridge has registered and start-up's calls
    // are over; Orca has looked the new window over.
    QTimer::singleShot(orca ? 3000 : 1000, [&] {
      if (listener != Listener::OrcaQuit) return measure();
      orcaQuitting = std::thread([&] {
        pthread_setname_np(pthread_self(), "bench-orca-quit");
        try {
          orca->Quit();  // until the registry lists none of its listeners
          PostToWindowThread(measure);
        } catch (...) {
          quitFailed = std::current_exception();
          BenchApp::Quit();
        }
      });
    });
    app.Run();
    if (writer) writer->Join();
    if (readerDone.joinable()) readerDone.join();
    if (orcaQuitting.joinable()) orcaQuitting.join();
    if (quitFailed) std::rethrow_exception(quitFailed);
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
    if (orcaPid > 0) round.orcaCpuPercent = double(orcaAfter - orcaBefore) / double(round.used.wallNs) * 100;
    round.messagesPerSecond = double(messagesAfter - messagesBefore) / round.seconds;
    round.nameChangesPerSecond = double(nameChangesAfter - nameChangesBefore) / round.seconds;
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

void PrintRound(const Round& round) {
  std::printf("  %s, %.2f s\n", Describe(round.listener), round.seconds);
  PrintFigure("CPU, program (threads less the benchmark's)", round.programCpuPercent, "% core");
  if (round.orcaCpuPercent >= 0) PrintFigure("CPU, Orca", round.orcaCpuPercent, "% core");
  PrintFigure("CPU, accessibility bus daemon", round.busCpuPercent, "% core");
  PrintFigure("D-Bus messages on the accessibility bus", round.messagesPerSecond, "per s");
  PrintFigure("name changes on the accessibility bus", round.nameChangesPerSecond, "per s");
  PrintFigure("paints of the address label", round.labelPaintsPerSecond, "per s");
  if (round.heard >= 0) {
    PrintFigure("name changes the reader heard", double(round.heard) / round.seconds, "per s");
    std::printf("  last name heard %s, label shows %s: %s\n", round.lastHeard.c_str(), round.shown.c_str(),
                round.lastHeard == round.shown ? "the same" : "DIFFERENT");
  }
  std::printf("  every byte captured unchanged and in order: %s\n", round.intact ? "yes" : "NO");
  PrintThreads(round.used);
}

// The rounds of one kind: the mean of a figure, and its least and greatest.
struct Spread {
  double mean = 0;
  double least = 0;
  double most = 0;
};

Spread Of(const std::vector<Round>& rounds, double Round::* figure) {
  Spread spread{0, rounds.front().*figure, rounds.front().*figure};
  for (const Round& round : rounds) {
    spread.mean += round.*figure / double(rounds.size());
    spread.least = std::min(spread.least, round.*figure);
    spread.most = std::max(spread.most, round.*figure);
  }
  return spread;
}

// "<target> (rounds least-most; nobody listening mean)"
std::string Beside(const std::string& target, const Spread& spread, double nobody) {
  char text[128];
  std::snprintf(text, sizeof text, "%s (rounds %.2f-%.2f; nobody %.2f)", target.c_str(), spread.least, spread.most,
                nobody);
  return text;
}

void PrintSummary(std::map<Listener, std::vector<Round>>& rounds) {
  const auto of = [&](Listener listener, double Round::* figure) { return Of(rounds[listener], figure); };
  const Spread nobody = of(Listener::Nobody, &Round::programCpuPercent);
  std::printf(
      "  over the rounds, each beside nobody listening in this run (program CPU %.2f %% core, %.2f-%.2f):\n",
      nobody.mean, nobody.least, nobody.most);
  const Spread reader = of(Listener::Reader, &Round::programCpuPercent);
  const double ratio = reader.mean / nobody.mean;
  PrintFigure("program CPU, reader / nobody listening", ratio, "x", "<= 1.2", ratio <= CpuRatioTarget);

  const Spread withOrca = of(Listener::Orca, &Round::programCpuPercent);
  PrintFigure("program CPU, Orca running - nobody", withOrca.mean - nobody.mean, "points",
              Beside("<= +1", withOrca, nobody.mean), withOrca.mean - nobody.mean <= OrcaExtraCpuTarget);
  const Spread orcaCpu = of(Listener::Orca, &Round::orcaCpuPercent);
  PrintFigure("CPU, Orca itself", orcaCpu.mean, "% core", Beside("<= 1.5", orcaCpu, 0),
              orcaCpu.most <= OrcaCpuTarget);
  const Spread bus = of(Listener::Orca, &Round::busCpuPercent);
  PrintFigure("CPU, bus daemon, Orca running", bus.mean, "% core",
              Beside("<= 0.5", bus, of(Listener::Nobody, &Round::busCpuPercent).mean), bus.most <= BusCpuTarget);
  const Spread notices = of(Listener::Orca, &Round::nameChangesPerSecond);
  PrintFigure("name changes, Orca running", notices.mean, "per s", Beside("a few", notices, 0), notices.most <= 5);

  const Spread gone = of(Listener::OrcaQuit, &Round::programCpuPercent);
  PrintFigure("program CPU, Orca quit - nobody", gone.mean - nobody.mean, "points",
              Beside("about 0", gone, nobody.mean), gone.mean - nobody.mean <= OrcaExtraCpuTarget);
  const Spread goneNotices = of(Listener::OrcaQuit, &Round::nameChangesPerSecond);
  PrintFigure("name changes, Orca quit", goneNotices.mean, "per s", Beside("none", goneNotices, 0),
              goneNotices.most == 0);
}

}  // namespace

int Run(int argc, char** argv) {
  const auto total = std::uint32_t(std::clamp<long>(OptionValue(argc, argv, "--bytes", 38400), 64, 65536));
  const long repeats = std::clamp<long>(OptionValue(argc, argv, "--rounds", 2), 1, 20);
  std::string only;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--case") only = argv[i + 1];
  }
  PrivateDesktop desktop;
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  MessageCounter bus(desktop.AccessibilityBus());
  std::printf(
      "Screen reader: %u bytes at %.0f bytes/s on Xvfb, accessibility bridge on, %ld rounds of each (nproc %u)\n",
      total, LineRate, repeats, std::thread::hardware_concurrency());
  for (const std::uint32_t chunk : {1u, 64u}) {
    const std::string name = std::to_string(chunk) + "-byte";
    if (!only.empty() && only != name) continue;
    std::printf("\n%s: %u-byte writes, %.0f a second\n", name.c_str(), chunk, LineRate / chunk);
    std::map<Listener, std::vector<Round>> rounds;
    for (long repeat = 0; repeat < repeats; ++repeat) {
      for (const Listener listener : {Listener::Nobody, Listener::Reader, Listener::Orca, Listener::OrcaQuit}) {
        Round round = RunRound(chunk, total, desktop, bus, listener);
        PrintRound(round);
        rounds[listener].push_back(std::move(round));
      }
    }
    PrintSummary(rounds);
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
