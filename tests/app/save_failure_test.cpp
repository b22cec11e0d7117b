// Saves that fail: a file that cannot be created, and a write or close that fails.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_file_system.h"
#include "tests/support/file_user.h"
#include "tests/support/save_test.h"

using SaveFailureTest = SaveTest;

TEST_F(SaveFailureTest, AFileThatCannotBeCreatedIsReportedInTheMessageDialog) {
  WriteFile(dir_ / "plain", "a regular file");
  WriteFile(dir_ / "readonly", "keep me");
  ASSERT_EQ(chmod((dir_ / "readonly").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);  // the other user may look in

  const struct {
    const char* name;
    std::string path;
    bool asAnotherUser;
  } cases[] = {
      {"a missing folder", dir_ / "missing/out", false},
      {"a path through a regular file", dir_ / "plain/out", false},
      {"an existing read-only file", dir_ / "readonly", true},
  };
  Append("capture");
  grabOthersAs_ = PORTGRAB_GRAB_DIR "/cannot_create.png";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shown_.clear();
    offered_.clear();
    std::optional<ScopedFileUser> user;
    if (c.asAnotherUser) user.emplace(Nobody, NoGroup);
    Save(c.path);
    ASSERT_EQ(shown_.size(), 1u) << "the message and no error report";
    EXPECT_EQ(shown_[0].text, "Can't create outputfile!");
    EXPECT_FALSE(shown_[0].messageBox) << "the message dialog, not the error report";
    EXPECT_EQ(shown_[0].title, Application->Title());
    EXPECT_FALSE(shown_[0].picture);
    EXPECT_EQ(shown_[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(Form1->SaveDialog1->FileName, c.path);

    Save(AsOffered);
    EXPECT_EQ(offered_.back(), c.path) << "the next dialog offers that name again";
    EXPECT_EQ(Form1->SaveDialog1->FileName, c.path);
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].text, "Can't create outputfile!");
  }
  EXPECT_FALSE(Exists(dir_ / "missing"));
  EXPECT_EQ(ReadFile(dir_ / "plain"), "a regular file");
  EXPECT_EQ(ReadFile(dir_ / "readonly"), "keep me");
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

TEST_F(SaveCallFailureTest, ARefusedWriteIsReportedByTheSystemsReason) {
  const struct {
    int error;
    const char* report;
  } cases[] = {
      {ENOENT, "File not found."},
      {ENAMETOOLONG, "Invalid filename."},
      {EINVAL, "Invalid filename."},
      {EMFILE, "Too many open files."},
      {ENFILE, "Too many open files."},
      {EACCES, "File access denied."},
      {EPERM, "File access denied."},
      {EROFS, "File access denied."},
      {ENOSPC, "Disk full."},
      {EDQUOT, "Disk full."},
      // Not in the table: the code says which system error it was and
      // never reads as one of the table's causes.
      {EIO, "I/O error 1005."},
      {EFBIG, "I/O error 1027."},
      {EBADF, "I/O error 1009."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    SCOPED_TRACE(c.error);
    files_ = FakeFileSystem();
    files_.FailWrite(c.error);
    shown_.clear();
    ResetCapture();
    EXPECT_EQ(SaveAndReport().text, c.report);
  }
}

// A write may stop early (a signal, a network or FUSE file system): the rest
// is written. Only a write that takes nothing is a full disk.
TEST_F(SaveCallFailureTest, AShortWriteGoesOnWithTheRestAndOneThatMakesNoProgressIsADiskFull) {
  files_.writeLimits = {4, 3};
  Append("0123456789");
  Save(path_);
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(ReadFile(path_), "0123456789");
  ASSERT_EQ(files_.writes.size(), 3u);
  EXPECT_EQ(files_.writes[0].buffer, static_cast<const void*>(CaptureBuffer)) << "first the whole capture";
  EXPECT_EQ(files_.writes[0].length, 10u);
  EXPECT_EQ(files_.writes[1].buffer, static_cast<const void*>(CaptureBuffer + 4));
  EXPECT_EQ(files_.writes[1].length, 6u);
  EXPECT_EQ(files_.writes[2].length, 3u);

  WriteFile(path_, "old content");
  ResetCapture();
  files_ = FakeFileSystem();
  files_.writeLimits = {4, 0};
  EXPECT_EQ(SaveAndReport().text, "Disk full.");
  EXPECT_EQ(files_.writes.size(), 2u);
}

TEST_F(SaveCallFailureTest, AFailedFlushCloseOrRenameLeavesTheFileAsItWas) {
  const struct {
    const char* name;
    std::function<void(FakeFileSystem&)> fail;
    const char* report;
  } cases[] = {
      {"flush, EIO", [](FakeFileSystem& files) { files.FailFsync(EIO); }, "I/O error 1005."},
      {"flush, ENOSPC", [](FakeFileSystem& files) { files.FailFsync(ENOSPC); }, "Disk full."},
      {"close", [](FakeFileSystem& files) { files.FailClose(EIO); }, "I/O error 1."},
      {"naming the unnamed new file", [](FakeFileSystem& files) { files.FailLinkat(EIO); }, "I/O error 1005."},
      {"rename, EIO", [](FakeFileSystem& files) { files.FailRename(EIO); }, "I/O error 1005."},
      {"rename, ENOSPC", [](FakeFileSystem& files) { files.FailRename(ENOSPC); }, "Disk full."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files_ = FakeFileSystem();
    c.fail(files_);
    shown_.clear();
    ResetCapture();
    EXPECT_EQ(SaveAndReport().text, c.report);
  }
}

// By then the new file has the name, but a power cut could still bring the old
// one back: the save is not reported as done.
TEST_F(SaveCallFailureTest, AFailedFlushOfTheFolderIsReportedWithItsCode) {
  files_.FailFolderFsync(EIO);
  Append("0123456789");
  Save(path_);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "I/O error 1005.");
  EXPECT_TRUE(shown_[0].messageBox) << "the error report";
  EXPECT_EQ(ReadFile(path_), "0123456789");
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"out"});
  EXPECT_TRUE(files_.openFds.empty());
}
