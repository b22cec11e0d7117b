#pragma once
// A fresh application on the offscreen platform for each test, with the
// serial ports replaced by the test's own (none unless the test adds a pty).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/capture_store.h"
#include "app/main_window.h"
#include "platform/forms/application.h"
#include "tests/support/fake_serial_system.h"

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(std::begin(CaptureBuffer), std::end(CaptureBuffer), 0);
    CaptureCount = 0;
    app_ = std::make_unique<TApplication>(argc_, argv_);
    // Unless a test answers them itself, modal dialogs are recorded and closed.
    Application->OnModalShown = [this](QDialog& dialog) {
      RecordModal(dialog);
      dialog.reject();
    };
  }
  void TearDown() override {
    // The hooks a test set capture its locals, which are gone now: closing
    // the port in the application's end still reads and asks the device.
    serial_.OnRead = nullptr;
    serial_.OnTcGetAttr = nullptr;
    serial_.OnIoctl = nullptr;
    app_.reset();
  }

  // Ends the application as at the end of a session: no FormClose, the
  // window and its components destroyed with it.
  void DestroyApplication() { app_.reset(); }

  // Creates the main window as start-up does, FormCreate included.
  void CreateMainForm() { Application->CreateForm(Form1); }

  // Runs the event loop until done() holds; false on timeout.
  static bool ProcessEventsUntil(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
  }

  // What a modal dialog showed.
  struct Modal {
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool messageBox = false;
  };
  void RecordModal(QDialog& dialog) {
    Modal seen{dialog.windowTitle().toStdString(), {}, QMessageBox::NoIcon, false};
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
      seen.text = box->text().toStdString();
      seen.icon = box->icon();
      seen.messageBox = true;
    }
    modals_.push_back(seen);
  }

  FakeSerialSystem serial_;
  std::vector<Modal> modals_;

 private:
  ScopedSerialSystem serialScope_{serial_};
  std::unique_ptr<TApplication> app_;
  static inline int argc_ = 1;
  static inline char arg0_[] = "portgrab";
  static inline char* argv_[] = {arg0_, nullptr};
};
