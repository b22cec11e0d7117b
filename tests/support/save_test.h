#pragma once
// The main window, with each save dialog answered by the test through the real
// toolkit dialog, every other modal dialog recorded and closed, and a folder of
// the test's own for the files.

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_test.h"
#include "tests/support/files.h"

// What a modal dialog other than the save dialog showed: the message dialog,
// the standard error report or a warning of the save dialog.
struct Shown {
  std::string title;
  std::string text;
  bool messageBox = false;  // the error report and the dialog's warnings are message boxes
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool picture = false;  // a label with a picture: the message dialog's icon, if it had one
  std::vector<std::string> buttons;
  std::string defaultButton;
};

inline Shown Describe(QDialog& dialog) {
  Shown shown;
  shown.title = dialog.windowTitle().toStdString();
  if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
    shown.messageBox = true;
    shown.text = box->text().toStdString();
    shown.icon = box->icon();
  } else {
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) shown.picture = true;
      if (!label->text().isEmpty()) shown.text += label->text().toStdString();
    }
  }
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (!button->isVisible()) continue;
    shown.buttons.push_back(button->text().toStdString());
    if (button->isDefault()) shown.defaultButton = button->text().toStdString();
  }
  return shown;
}

// The name that a save dialog offers: the path that it would confirm as it is.
inline std::string Offered(QFileDialog& dialog) {
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (edit == nullptr || edit->text().isEmpty()) return {};
  return dialog.selectedFiles().value(0).toStdString();
}

// Types the path into the dialog's name field as the user does: with the
// focus in the field, where typing replaces the file selected in the list.
// (selectFile would leave a focused name field alone.)
inline void TypeName(QFileDialog& dialog, const std::string& path) {
  auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  dialog.activateWindow();
  edit->setFocus();
  QDeadlineTimer deadline(std::chrono::seconds(10));
  while (!edit->hasFocus() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  ASSERT_TRUE(edit->hasFocus());
  edit->setText(QString::fromStdString(path));
}

// Types the path and confirms it.
inline void Confirm(QFileDialog& dialog, const std::string& path) {
  TypeName(dialog, path);
  static_cast<QDialog&>(dialog).accept();
}

class SaveTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    CreateMainForm();
    ASSERT_EQ(modals_.size(), 1u) << "the report that no port could be opened";
    modals_.clear();
    Application->OnModalShown = [this](QDialog& dialog) { Answer(dialog); };
  }

  // Presses "Save" and answers its dialog with the path, or confirms the name
  // offered (AsOffered), or cancels it (nullopt).
  static inline const std::string AsOffered;
  void Save(const std::optional<std::string>& answer) {
    answers_.push_back(answer);
    Form1->Button2->Click();
    ASSERT_TRUE(answers_.empty()) << "the save dialog did not open";
  }

  void Append(const std::string& bytes) {
    for (char byte : bytes) AppendCaptureByte(static_cast<std::uint8_t>(byte));
  }
  std::string Capture() const { return std::string(reinterpret_cast<const char*>(CaptureBuffer), CaptureCount); }

  // Run with the open save dialog before it is answered.
  std::function<void(QFileDialog&)> whileSaveDialogOpen_;
  std::vector<std::string> offered_;  // the name each save dialog offered
  std::vector<Shown> shown_;          // every other modal dialog, in order
  std::string grabOthersAs_;          // a picture of each other dialog, to look at
  TempDir dir_;

 private:
  void Answer(QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    if (files == nullptr) {
      shown_.push_back(Describe(dialog));
      if (!grabOthersAs_.empty()) dialog.grab().save(QString::fromStdString(grabOthersAs_));
      dialog.reject();
      return;
    }
    offered_.push_back(Offered(*files));
    if (whileSaveDialogOpen_) whileSaveDialogOpen_(*files);
    ASSERT_FALSE(answers_.empty());
    const std::optional<std::string> answer = answers_.front();
    answers_.pop_front();
    if (answer && answer->empty()) {
      dialog.accept();
    } else if (answer) {
      Confirm(*files, *answer);
    }
    if (dialog.isVisible()) dialog.reject();  // refused, or cancelled: never left open
  }

  std::deque<std::optional<std::string>> answers_;
};
