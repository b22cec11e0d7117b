// Saves that fail, as the window shows them: the message when the file cannot
// be created, and the error report when a write fails. Which targets and
// which failing calls end so is the file output's part (tests/fileio).

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_file_system.h"
#include "tests/support/save_test.h"

using SaveFailureTest = SaveTest;

TEST_F(SaveFailureTest, AFileThatCannotBeCreatedIsReportedInTheMessageDialog) {
  const std::string path = dir_ / "missing/out";
  Append("capture");
  grabOthersAs_ = PORTGRAB_GRAB_DIR "/cannot_create.png";
  Save(path);
  ASSERT_EQ(shown_.size(), 1u) << "the message and no error report";
  EXPECT_EQ(shown_[0].text, "Can't create outputfile!");
  EXPECT_FALSE(shown_[0].messageBox) << "the message dialog, not the error report";
  EXPECT_EQ(shown_[0].title, Application->Title());
  EXPECT_FALSE(shown_[0].picture);
  EXPECT_EQ(shown_[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(Form1->SaveDialog1->FileName, path);

  Save(AsOffered);
  EXPECT_EQ(offered_.back(), path) << "the next dialog offers that name again";
  EXPECT_EQ(Form1->SaveDialog1->FileName, path);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].text, "Can't create outputfile!");
  EXPECT_FALSE(Exists(dir_ / "missing"));
  EXPECT_EQ(Capture(), "capture");
  EXPECT_EQ(Form1->Label2->Caption(), "0007");
}

// The calls fail as the test says, on their way to the real file system.
class SaveCallFailureTest : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    WriteFile(path_, "old content");
  }

  // Saves "0123456789" onto a file that holds "old content" and returns the
  // one report it showed. Every file was closed by the time the report was
  // open, and the old file is afterwards as it was, with nothing beside it.
  Shown SaveAndReport() {
    Append("0123456789");
    bool closedBeforeReport = false;
    auto answerer = std::exchange(Application->OnModalShown, {});
    Application->OnModalShown = [this, &closedBeforeReport](QDialog& dialog) {
      if (qobject_cast<QFileDialog*>(&dialog) != nullptr) {
        Confirm(*qobject_cast<QFileDialog*>(&dialog), path_);
        return;
      }
      closedBeforeReport = files_.openFds.empty();
      shown_.push_back(Describe(dialog));
      if (!grabOthersAs_.empty()) dialog.grab().save(QString::fromStdString(grabOthersAs_));
      dialog.reject();
    };
    Form1->Button2->Click();
    Application->OnModalShown = std::move(answerer);
    EXPECT_TRUE(closedBeforeReport);
    EXPECT_EQ(ReadFile(path_), "old content") << "the file as it was";
    EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"out"}) << "no new file left beside it";
    EXPECT_EQ(Capture(), "0123456789");
    EXPECT_EQ(Form1->Label2->Caption(), "000A");
    EXPECT_FALSE(files_.writes.empty());
    if (shown_.size() != 1) {
      ADD_FAILURE() << shown_.size() << " dialogs shown";
      return {};
    }
    EXPECT_TRUE(shown_[0].messageBox);
    EXPECT_EQ(shown_[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown_[0].title, Application->Title());
    return shown_[0];
  }

  FakeFileSystem files_;
  ScopedFileSystem filesScope_{files_};
  std::string path_ = dir_ / "out";
};

TEST_F(SaveCallFailureTest, ADiskFullIsReportedAndTheCaptureCanBeSavedElsewhere) {
  files_.FailWrite(ENOSPC, 1);
  grabOthersAs_ = PORTGRAB_GRAB_DIR "/error_report.png";
  EXPECT_EQ(SaveAndReport().text, "Disk full.");
  grabOthersAs_.clear();
  EXPECT_EQ(Form1->SaveDialog1->FileName, path_);

  const std::string elsewhere = dir_ / "elsewhere";
  Save(elsewhere);
  EXPECT_EQ(shown_.size(), 1u);
  EXPECT_EQ(ReadFile(elsewhere), "0123456789");
}
