#pragma once
// The main window as start-up creates it (no serial port: its open fails and
// is reported), with the helpers its tests share.

#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <functional>

#include "tests/support/app_test.h"
#include "tests/support/click.h"

class MainWindowTest : public AppTest {
 protected:
  QWidget* Window() const { return Form1->Handle(); }
  QWidget* View(const TControl& control) const { return control.View(); }

  // Runs the main loop as start-up does; body runs once the loop runs, then the
  // loop ends. A loop that does not end by itself is ended after a while.
  void RunMainLoop(const std::function<void()>& body) {
    QTimer::singleShot(0, [&] {
      body();
      Application->Terminate();
    });
    QTimer::singleShot(10000, Window(), [] { Application->Terminate(); });
    Application->Run();
  }

  // Appends bytes until the capture holds count of them.
  static void FillTo(std::uint32_t count) {
    while (CaptureCount < count) AppendCaptureByte(static_cast<std::uint8_t>(CaptureCount));
  }

  // The label's view follows its bounds within a display frame.
  bool ViewsSettled() const {
    return ProcessEventsUntil([&] {
      for (TControl* control : Form1->Controls()) {
        if (control->View()->geometry() !=
            QRect(control->Left(), control->Top(), control->Width(), control->Height())) {
          return false;
        }
      }
      return true;
    });
  }
};
