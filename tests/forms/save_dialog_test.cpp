// The save dialog: the toolkit's own file dialog with the component's settings.

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QSizeGrip>
#include <functional>
#include <string>

#include "tests/support/save_test.h"

using SaveDialogTest = SaveTest;

// Execute() blocks while the dialog is open, so the checks sit in the OnModalShown callback, and
// seen tells afterwards that they ran. Without it, a callback that was never called would pass
// unnoticed.
TEST_F(SaveDialogTest, IsTheStandardResizableSaveDialogAndRunsModally) {
  WriteFile(dir_ / "earlier.bin", "x");
  Form1->SaveDialog1->FileName = dir_ / "earlier.bin";
  bool seen = false;
  Application->OnModalShown = [&](QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    ASSERT_NE(files, nullptr);
    seen = true;
    EXPECT_EQ(dialog.windowTitle(), "Save As");
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_NE(dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), nullptr) << "the toolkit's widgets";
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    EXPECT_EQ(files->defaultSuffix(), "");
    EXPECT_EQ(Offered(*files), dir_ / "earlier.bin");

    // The file system model reads folders in the background. Waiting for its one row, earlier.bin,
    // keeps the picture from showing an empty list.
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    ProcessEventsUntil([&] { return model->rowCount(model->index(QString::fromStdString(dir_.Path()))) == 1; });
    dialog.grab().save(QStringLiteral(PORTGRAB_GRAB_DIR "/save_dialog.png"));
    dialog.reject();
  };
  EXPECT_FALSE(Form1->SaveDialog1->Execute());
  EXPECT_TRUE(seen);
}

TEST_F(SaveDialogTest, ConfirmsATypedNameAsAFullPathAndAddsNoExtension) {
  // One name without an extension and one with: both must come back unchanged, as the dialog has
  // no default suffix. Only the bare name is typed, so the folder in the result comes from the
  // dialog's directory.
  for (const std::string name : {"capture", "data.txt"}) {
    whileSaveDialogOpen_ = [&](QFileDialog& dialog) { dialog.setDirectory(QString::fromStdString(dir_.Path())); };
    Save(name);
    EXPECT_EQ(Form1->SaveDialog1->FileName, dir_ / name);
    EXPECT_TRUE(Exists(dir_ / name));
  }
}

TEST_F(SaveDialogTest, ClosingTheDialogIsACancel) {
  // Set beforehand so that the last check can tell a cancel from a save: a cancel must leave the
  // old name in place.
  Form1->SaveDialog1->FileName = dir_ / "before";
  Application->OnModalShown = [](QDialog& dialog) { dialog.close(); };
  EXPECT_FALSE(Form1->SaveDialog1->Execute());
  EXPECT_EQ(Form1->SaveDialog1->FileName, dir_ / "before");
}

// The name buffer holds 259 characters: a longer path is refused in the dialog,
// which says so and stays open for a shorter name.
TEST_F(SaveDialogTest, RefusesAPathLongerThan259CharactersAndStaysOpen) {
  // The name fills what the folder leaves: with a folder path of 20 characters, 20 + 1 for the
  // slash + 238 letters = 259.
  const std::string longest = dir_.Path() + "/" + std::string(259 - dir_.Path().size() - 1, 'n');
  ASSERT_EQ(longest.size(), 259u);
  Append("Z");
  Save(longest);
  EXPECT_EQ(ReadFile(longest), "Z");
  EXPECT_TRUE(shown_.empty());

  const std::string tooLong = longest + "x";
  bool stayedOpen = false;
  // The callback gets the warning as well as the file dialog, so the cast tells them apart. The
  // warning is recorded and dismissed, which lets the Confirm that caused it return.
  Application->OnModalShown = [&](QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    if (files == nullptr) {
      shown_.push_back(Describe(dialog));
      dialog.grab().save(QStringLiteral(PORTGRAB_GRAB_DIR "/path_too_long.png"));
      dialog.reject();
      return;
    }
    Confirm(*files, tooLong);
    stayedOpen = dialog.isVisible();
    if (stayedOpen) Confirm(*files, dir_ / "short");
  };
  Form1->Button2->Click();

  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "The path is too long: it may have at most 259 characters.");
  EXPECT_EQ(shown_[0].icon, QMessageBox::Warning);
  EXPECT_FALSE(Exists(tooLong));
  EXPECT_EQ(ReadFile(dir_ / "short"), "Z");
  EXPECT_EQ(Form1->SaveDialog1->FileName, dir_ / "short");
}

// A file name longer than its folder allows would be ignored without a word
// by the toolkit's dialog; ours says so and stays open for a shorter name.
TEST_F(SaveDialogTest, RefusesAFileNameLongerThanItsFolderAllowsAndStaysOpen) {
  // One byte over the limit of 255 but only 128 characters, so this case passes only if the limit
  // is counted in bytes.
  std::string letters;
  for (int i = 0; i < 128; ++i) letters += "\xC3\xA9";  // é: 128 characters, 256 bytes
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"256 bytes, within the longest path", "/" + std::string(256, 'n')},
      {"128 letters of two bytes", dir_ / letters},
  };
  Append("Z");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure that the check on the whole path cannot be the one that refuses the name.
    ASSERT_LE(QString::fromStdString(c.path).size(), TSaveDialog::MaxPathLength);
    // Emptied for each case, as the count of one message below is per case.
    shown_.clear();
    bool stayedOpen = false;
    Application->OnModalShown = [&](QDialog& dialog) {
      auto* files = qobject_cast<QFileDialog*>(&dialog);
      if (files == nullptr) {
        shown_.push_back(Describe(dialog));
        dialog.reject();
        return;
      }
      Confirm(*files, c.path);
      stayedOpen = dialog.isVisible();
      if (stayedOpen) Confirm(*files, dir_ / "short");
      // If the short name is refused too, this still ends Execute(), so the test fails instead of
      // hanging.
      if (dialog.isVisible()) dialog.reject();
    };
    Form1->Button2->Click();

    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, "The file name is too long: it may have at most 255 bytes.");
    EXPECT_EQ(shown_[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(Exists(c.path));
    EXPECT_EQ(ReadFile(dir_ / "short"), "Z");
    EXPECT_EQ(Form1->SaveDialog1->FileName, dir_ / "short");
  }
}

namespace {

// Runs an action when the watched widget is hidden.
class WhenHidden : public QObject {
 public:
  explicit WhenHidden(std::function<void()> action) : action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) action_();
    return false;
  }

 private:
  std::function<void()> action_;
};

}  // namespace

// A screen reader that listens to the keys has the toolkit hold each key for
// it and post it afterwards to the field it was meant for, past the file name
// completer's list of matches, which the folder's listing may have opened
// again meanwhile: Enter then closes the dialog while that list is open. The
// main window must still get the keyboard back, with the focus on Save.
TEST_F(SaveDialogTest, ClosingWhileTheCompletersListIsOpenGivesTheMainWindowTheKeyboard) {
  QWidget* window = Form1->Handle();
  QWidget* save = Form1->Button2->View();
  Form1->Show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == window; }));
  save->setFocus();
  WriteFile(dir_ / "existing.bin", "old");
  bool listOpen = false;
  // As a window manager does, the main window is given the focus as the
  // dialog goes, and the toolkit hears of it before the dialog is destroyed.
  WhenHidden activate([&] {
    window->activateWindow();
    QCoreApplication::processEvents();
  });
  Application->OnModalShown = [&](QDialog& dialog) {
    auto& files = static_cast<QFileDialog&>(dialog);
    TypeName(files, dir_ / "existin");
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QCompleter* completer = edit->completer();
    ASSERT_NE(completer, nullptr);
    completer->setCompletionPrefix(edit->text());
    ProcessEventsUntil([&] {
      completer->complete();
      return completer->popup()->isVisible();
    });
    listOpen = QApplication::activePopupWidget() == completer->popup();
    dialog.installEventFilter(&activate);
    QCoreApplication::postEvent(edit, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
  };
  EXPECT_TRUE(Form1->SaveDialog1->Execute());
  EXPECT_TRUE(listOpen);
  EXPECT_EQ(Form1->SaveDialog1->FileName, dir_ / "existin");
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  ProcessEventsUntil([&] { return QApplication::activeWindow() != nullptr; });
  EXPECT_EQ(QApplication::activeWindow(), window);
  EXPECT_EQ(QApplication::focusWidget(), save);
}
