#include "bench/support/bench_app.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdlib>
#include <stdexcept>

#include "app/capture_store.h"
#include "app/main_window.h"
#include "platform/forms/application.h"

namespace {

int argc = 1;
char arg0[] = "portgrab";
char* argv[] = {arg0, nullptr};

}  // namespace

BenchApp::BenchApp(const char* platform) {
  // Figures must not depend on whoever's display happens to be around.
  setenv("QT_QPA_PLATFORM", platform, 1);
  serial_.SetNodes({pty_.SlavePath()});
  CaptureCount = 0;
  app_ = std::make_unique<TApplication>(argc, argv);
  Application->Initialize();
  Application->CreateForm(Form1);
  if (!Form1->ComPort1->Connected()) throw std::runtime_error("the pty did not open as COM1");
  // Watch the real handler from outside: it runs unchanged, then we publish.
  auto handler = std::move(Form1->ComPort1->OnRxChar);
  Form1->ComPort1->OnRxChar = [this, handler](TObject* sender, int count) {
    handler(sender, count);
    captured_.store(CaptureCount, std::memory_order_release);
    if (OnDelivered) OnDelivered(CaptureCount);
  };
}

BenchApp::~BenchApp() {
  app_.reset();  // closes the port while the pty still exists
}

void BenchApp::Reset() {
  Form1->Button1Click(nullptr);
  captured_.store(CaptureCount, std::memory_order_release);
}

void BenchApp::Run() { Application->Run(); }

void BenchApp::Quit() {
  // Ends the loop without the quit request, which is the session's end.
  PostToWindowThread([] { QCoreApplication::exit(0); });
}

void PostToWindowThread(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}
