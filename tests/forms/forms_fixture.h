#pragma once
// A fresh application on the offscreen platform for each test, with small forms
// of the test's own. Every modal dialog is recorded and closed unless the test
// answers it itself.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/button.h"
#include "platform/forms/control.h"
#include "platform/forms/form.h"
#include "tests/support/click.h"

// What one standard error report showed.
struct Report {
  std::string caption;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::vector<QMessageBox::StandardButton> buttons;
  Qt::TextFormat format = Qt::AutoText;
  Qt::WindowModality modality = Qt::NonModal;
  bool isActiveModal = false;
};

inline Report ReadReport(QDialog& dialog) {
  Report seen;
  seen.caption = dialog.windowTitle().toStdString();
  seen.modality = dialog.windowModality();
  seen.isActiveModal = QApplication::activeModalWidget() == &dialog;
  if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
    seen.text = box->text().toStdString();
    seen.icon = box->icon();
    seen.format = box->textFormat();
    for (QAbstractButton* button : box->buttons()) seen.buttons.push_back(box->standardButton(button));
  }
  return seen;
}

// A small form: two buttons, the first of them first in tab order.
class TestForm : public TForm {
 public:
  TestForm() {
    SetBounds(100, 120, 200, 100);
    SetCaption("Test form");
    First = std::make_unique<TButton>(*this);
    First->SetBounds(10, 10, 80, 25);
    First->SetCaption("First");
    First->TabOrder = 0;
    Second = std::make_unique<TButton>(*this);
    Second->SetBounds(10, 50, 80, 25);
    Second->SetCaption("Second");
    Second->TabOrder = 1;
  }
  ~TestForm() override {
    if (destroyed != nullptr) *destroyed = true;
  }
  std::unique_ptr<TButton> First;
  std::unique_ptr<TButton> Second;
  bool* destroyed = nullptr;
};

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<TApplication>(argc_, argv_);
    Application->OnModalShown = [this](QDialog& dialog) {
      reports_.push_back(ReadReport(dialog));
      dialog.reject();
    };
  }
  void TearDown() override { app_.reset(); }

  // The end of the program: the application goes, and its forms with it.
  void DestroyApplication() { app_.reset(); }

  // Runs the main loop as start-up does; body runs once the loop runs. A loop
  // that nothing ends is ended after a while, so that the test fails instead
  // of hanging. True when the loop ended otherwise.
  bool RunMainLoop(const std::function<void()>& body) {
    bool timedOut = false;
    QTimer::singleShot(0, body);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      timedOut = true;
      Application->Terminate();
    });
    watchdog.start(10000);
    Application->Run();
    return !timedOut;
  }

  std::vector<Report> reports_;
  // The tests' form variables: they outlive the application, which clears
  // them when it destroys their forms.
  TestForm* form_ = nullptr;
  TestForm* secondForm_ = nullptr;

 private:
  std::unique_ptr<TApplication> app_;
  static inline int argc_ = 1;
  static inline char arg0_[] = "forms_test";
  static inline char* argv_[] = {arg0_, nullptr};
};
