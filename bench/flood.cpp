// Flood: a device that ignores the baud rate (a USB CDC-ACM adapter) sends as
// fast as the pty takes bytes, for 30 seconds. Measured: the bytes a second
// that the per-byte receive loop takes, beside the plain reader in the same
// run; and whether the window answers meanwhile: how late a 10 ms timer runs,
// how long a click on Reset takes to take effect and to be painted (the
// clicks come from another thread, as input from the display does), and how
// long closing the window takes with the flood still on.
//
//   portgrab_bench_flood [--seconds N]

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/capture_store.h"
#include "app/main_window.h"
#include "bench/support/bench_app.h"
#include "bench/support/device_writer.h"
#include "bench/support/plain_reader.h"
#include "bench/support/process_usage.h"
#include "bench/support/report.h"
#include "platform/forms/application.h"

namespace {

constexpr double FloodTarget = 10e6;  // bytes a second
constexpr double AnswerTargetMs = 100;
constexpr double CloseTargetMs = 500;

// Writes 64 KiB blocks until told to stop; never blocked for good by a full pty.
class Flooder {
 public:
  explicit Flooder(const Pty& device) : fd_(device.Master()) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    for (std::uint32_t i = 0; i < block_.size(); ++i) block_[i] = char(PatternByte(i));
    thread_ = std::thread([this] { Run(); });
  }
  ~Flooder() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::int64_t CpuNs() const { return cpuNs_; }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "bench-writer");
    const std::int64_t cpu = ThreadCpuNs();
    std::size_t at = 0;
    while (!stop_) {
      pollfd writable{fd_, POLLOUT, 0};
      if (poll(&writable, 1, 50) <= 0) continue;
      const ssize_t written = write(fd_, block_.data() + at, block_.size() - at);
      if (written > 0) at = (at + std::size_t(written)) % block_.size();
    }
    cpuNs_ = ThreadCpuNs() - cpu;
  }

  const int fd_;
  std::vector<char> block_ = std::vector<char>(65536);
  std::atomic<bool> stop_{false};
  std::int64_t cpuNs_ = 0;
  std::thread thread_;
};

// Paints of the address label, with the time of the last one.
class LabelPaints : public QObject {
 public:
  explicit LabelPaints(QWidget& label) : label_(label) { label_.installEventFilter(this); }
  ~LabelPaints() override { label_.removeEventFilter(this); }
  std::atomic<std::int64_t> lastNs{0};

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &label_ && event->type() == QEvent::Paint) lastNs = NowNs();
    return false;
  }

 private:
  QWidget& label_;
};

struct Answers {
  std::vector<double> clickMs;  // click posted -> Reset handled
  std::vector<double> paintMs;  // click posted -> the label painted after it
  double timerLateMs = 0;       // the worst lateness of a 10 ms timer
  double closeMs = 0;
  double bytesPerSecond = 0;
  double programCpuPercent = 0;
};

double Max(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = int(OptionValue(argc, argv, "--seconds", 30));
  const ReaderFigures reader = RunPlainReader(65536, 64u << 20, 0);

  BenchApp app;
  Answers answers;
  LabelPaints paints(*Form1->Label2->View());
  std::atomic<std::int64_t> clickPostedNs{0};
  std::atomic<bool> clickHandled{true};
  auto reset = std::move(Form1->Button1->OnClick);
  Form1->Button1->OnClick = [&](TObject* sender) {
    reset(sender);
    answers.clickMs.push_back(double(NowNs() - clickPostedNs) / 1e6);
    clickHandled = true;
  };

  std::unique_ptr<Flooder> flooder;
  std::thread user;
  std::atomic<std::int64_t> closeRequestedNs{0};
  UsageSnapshot before;
  std::size_t bytesBefore = 0;
  std::int64_t floodStartNs = 0;
  QElapsedTimer ticking;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const double late = double(ticking.nsecsElapsed()) / 1e6 - 10;
    answers.timerLateMs = std::max(answers.timerLateMs, late);
    ticking.restart();
    if (closeRequestedNs != 0) {
      tick.stop();
      Form1->Close();  // ends the main loop once the port is closed
      answers.closeMs = double(NowNs() - closeRequestedNs) / 1e6;
    }
  });

  QTimer::singleShot(200, [&] {
    before = TakeUsage();
    flooder = std::make_unique<Flooder>(app.Device());
    floodStartNs = NowNs();
    bytesBefore = app.BytesRead();
    ticking.start();
    tick.start(10);
    // Made here: the toolkit's pointer device is an object of the window's thread.
    QPointingDevice::primaryPointingDevice();
    // The user: a click on Reset every second, then the window closed.
    user = std::thread([&] {
      pthread_setname_np(pthread_self(), "bench-user");
      QWidget* button = Form1->Button1->View();
      const QPointF centre(button->width() / 2.0, button->height() / 2.0);
      for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (!clickHandled) continue;  // still waiting for the last one
        clickHandled = false;
        clickPostedNs = NowNs();
        const std::int64_t posted = clickPostedNs;
        QCoreApplication::postEvent(
            button, new QMouseEvent(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton,
                                    Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            button, new QMouseEvent(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre),
                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        // The label shows the reset once it is painted after the click.
        const std::int64_t deadline = posted + 5'000'000'000;
        while (paints.lastNs <= posted && NowNs() < deadline)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        answers.paintMs.push_back(double(paints.lastNs - posted) / 1e6);
      }
      const std::int64_t end = NowNs();
      answers.bytesPerSecond = double(app.BytesRead() - bytesBefore) / (double(end - floodStartNs) / 1e9);
      closeRequestedNs = NowNs();  // the window's 10 ms timer takes it up
    });
  });
  app.Run();
  const UsageSnapshot used = UsageBetween(before, TakeUsage());
  user.join();
  flooder->Stop();
  answers.programCpuPercent = double(used.processCpuNs - flooder->CpuNs()) / double(used.wallNs) * 100;

  std::printf("Flood: the device sends as fast as the pty takes bytes for %d s (nproc %u)\n", seconds,
              std::thread::hardware_concurrency());
  PrintFigure("bytes a second through the receive loop", answers.bytesPerSecond, "bytes/s", ">= 10000000",
              answers.bytesPerSecond >= FloodTarget);
  PrintFigure("bytes a second, plain reader, same run", reader.bytesPerSecond, "bytes/s");
  PrintFigure("receive loop / plain reader", answers.bytesPerSecond / reader.bytesPerSecond, "x");
  PrintFigure("CPU, process less the device writer", answers.programCpuPercent, "% core");
  PrintFigure("worst click on Reset -> handled", Max(answers.clickMs), "ms", "<= 100",
              Max(answers.clickMs) <= AnswerTargetMs);
  PrintFigure("worst click on Reset -> label painted", Max(answers.paintMs), "ms", "<= 100",
              Max(answers.paintMs) <= AnswerTargetMs);
  PrintFigure("clicks handled", double(answers.clickMs.size()), "", std::to_string(seconds),
              int(answers.clickMs.size()) == seconds);
  PrintFigure("worst lateness of a 10 ms timer", answers.timerLateMs, "ms", "<= 100",
              answers.timerLateMs <= AnswerTargetMs);
  PrintFigure("closing the window during the flood", answers.closeMs, "ms", "< 500",
              answers.closeMs < CloseTargetMs);
  PrintThreads(used);
  return 0;
}
