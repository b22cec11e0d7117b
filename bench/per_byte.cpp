// The per-byte work on the window's thread, with the real main window and its
// address label on the offscreen platform: the address text, the label's
// caption, AppendCaptureByte as a whole, and the receive loop draining bytes
// that wait in the pty (two counts and one read per byte, plus the append).
// Painting is not in here: it runs from the event loop at most once a frame;
// the line-rate benchmark measures it.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/capture_store.h"
#include "app/main_window.h"
#include "bench/support/bench_app.h"
#include "platform/forms/label.h"

namespace {

void BM_AddressText(benchmark::State& state) {
  std::uint32_t count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AddressText(count));
    count = (count + 1) & 0xFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SetCaption(benchmark::State& state) {
  std::uint32_t count = 0;
  for (auto _ : state) {
    Form1->Label2->SetCaption(AddressText(count));
    count = (count + 1) & 0xFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AppendCaptureByte(benchmark::State& state) {
  std::uint8_t byte = 0;
  for (auto _ : state) {
    if (CaptureCount == CaptureCapacity) {
      state.PauseTiming();
      ResetCapture();
      state.ResumeTiming();
    }
    AppendCaptureByte(byte++);
  }
  state.SetItemsProcessed(state.iterations());
}

// One paint of the address label as the frame does it: the label's area of
// the window is redrawn and flushed to the (offscreen) screen.
void BM_LabelRepaint(benchmark::State& state) {
  std::uint32_t count = 0;
  for (auto _ : state) {
    Form1->Label2->SetCaption(AddressText(count++ & 0xFFFF));
    Form1->Label2->View()->repaint();
  }
  state.SetItemsProcessed(state.iterations());
}

BenchApp* App = nullptr;

// Bytes already waiting: what a delivery costs per byte once it has begun.
void BM_ReceiveLoop(benchmark::State& state) {
  const auto batch = std::size_t(state.range(0));
  const std::string bytes(batch, '\x5A');
  for (auto _ : state) {
    state.PauseTiming();
    if (CaptureCount + batch > CaptureCapacity) ResetCapture();
    App->Device().Write(bytes);
    while (Form1->ComPort1->InputCount() < int(batch)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    state.ResumeTiming();
    Form1->ComPort1RxChar(nullptr, int(batch));
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(batch));
}

}  // namespace

BENCHMARK(BM_AddressText);
BENCHMARK(BM_SetCaption);
BENCHMARK(BM_AppendCaptureByte);
BENCHMARK(BM_LabelRepaint);
BENCHMARK(BM_ReceiveLoop)->Arg(1024);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchApp app;  // the real window, shown, with a pty as its port
  App = &app;
  Form1->Show();
  // Until the window is exposed a repaint draws nothing.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  App = nullptr;
  return 0;
}
