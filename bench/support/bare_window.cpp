/*
 * Shows a plain window and label, changes the text at a set pace and reports what that costs.
 * Timers drive it all on one thread: after a settling time the first snapshot is taken, each
 * change schedules the next, and the last one leads to the closing snapshot and ends the event
 * loop. The figures are differences between the two snapshots.
 */
#include "bench/support/bare_window.h"

#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "bench/support/process_usage.h"

namespace {

// QApplication keeps references to these for as long as it lives, so they sit at file scope.
int argc = 1;
char arg0[] = "portgrab-bare";
char* argv[] = {arg0, nullptr};

class PaintCount : public QObject {
 public:
  long paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False passes the event on, so the label still paints itself.
    return false;
  }
};

}  // namespace

BareWindowFigures RunBareWindow(std::uint32_t chunk, std::uint32_t total, double bytesPerSecond) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // as BenchApp
  QApplication toolkit(argc, argv);
  QWidget window;
  window.resize(114, 131);
  QLabel label(QStringLiteral("0000"), &window);
  label.move(65, 8);
  PaintCount paints;
  label.installEventFilter(&paints);
  window.show();

  std::uint32_t shown = 0;
  std::int64_t startNs = 0;
  UsageSnapshot before;
  UsageSnapshot after;
  rusage switchesBefore{};
  rusage switchesAfter{};
  long paintsBefore = 0;
  std::function<void()> next;
  // Due times come from the start, as the device writer's do.
  auto schedule = [&] {
    // At 3840 bytes/s with 64-byte chunks the first change (shown 0) is due at once and the second
    // (shown 64) 16.67 ms after the start. A late timer shortens the next wait.
    const std::int64_t due = startNs + std::int64_t(double(shown) * 1e9 / bytesPerSecond);
    const double waitMs = std::max(0.0, double(due - NowNs()) / 1e6);
    QTimer::singleShot(int(std::ceil(waitMs)), Qt::PreciseTimer, next);
  };
  next = [&] {
    shown += chunk;
    label.setText(QString::asprintf("%04X", shown));
    if (shown >= total) {
      // The last change still has to be painted: measure once it has been.
      QTimer::singleShot(20, [&] {
        after = TakeUsage();
        // RUSAGE_THREAD counts the calling thread, so both readings are taken in timers on the
        // window's thread.
        getrusage(RUSAGE_THREAD, &switchesAfter);
        QCoreApplication::exit(0);
      });
      return;
    }
    schedule();
  };
  QTimer::singleShot(200, [&] {  // once the window is up and idle
    before = TakeUsage();
    getrusage(RUSAGE_THREAD, &switchesBefore);
    paintsBefore = paints.paints;
    startNs = NowNs();
    schedule();
  });
  QApplication::exec();

  const UsageSnapshot used = UsageBetween(before, after);
  const double seconds = double(used.wallNs) / 1e9;
  BareWindowFigures figures;
  figures.cpuPercent = double(used.processCpuNs) / double(used.wallNs) * 100;
  figures.wakeUpsPerChange = double(switchesAfter.ru_nvcsw - switchesBefore.ru_nvcsw) / (double(total) / chunk);
  figures.paintsPerSecond = double(paints.paints - paintsBefore) / seconds;
  return figures;
}
