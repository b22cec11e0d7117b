// Saving the capture through the Save button, the real save dialog answered.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_file_system.h"
#include "tests/support/pty.h"
#include "tests/support/save_test.h"

namespace {

// Multiplying by 7, which is odd, makes each run of 256 bytes hold every value once, and i / 256
// shifts each run by one: index 0 gives 0, index 256 gives 1793, which is 1 as a byte. A lost or
// repeated block of 256 therefore shows in the comparison.
std::string AllByteValues(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  return bytes;
}

}  // namespace

// The calls are recorded on their way to the real file system.
class SaveCaptureTest : public SaveTest {
 protected:
  // Declared before the scope that refers to it, so it is built first and destroyed last.
  FakeFileSystem files_;
  ScopedFileSystem filesScope_{files_};
};

// What the store holds is written, in one request straight from it. How the
// file itself is made (its mode, its descriptor, an existing file replaced
// whole) is the file output's part (tests/fileio).
TEST_F(SaveCaptureTest, WritesExactlyTheCaptureInOneRequestFromTheStore) {
  const std::string full = AllByteValues(CaptureCapacity);
  const struct {
    const char* name;
    std::vector<std::string> runs;  // received bytes; Reset between runs
    std::string file;
  } cases[] = {
      {"nothing received", {}, ""},
      {"41 42 43, Reset, 78", {"ABC", "x"}, "x"},
      {"41 42 43, Reset, nothing", {"ABC", ""}, ""},
      {"00 0D 0A 1A FF", {std::string("\x00\x0D\x0A\x1A\xFF", 5)}, std::string("\x00\x0D\x0A\x1A\xFF", 5)},
      {"a full store", {full}, full},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCapture();
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      if (i > 0) ResetCapture();
      Append(c.runs[i]);
    }
    const std::string path = dir_ / ("capture" + std::to_string(++number));
    const std::string label = Form1->Label2->Caption();
    files_.writes.clear();

    Save(path);

    EXPECT_EQ(ReadFile(path), c.file);
    EXPECT_TRUE(shown_.empty()) << "no question, no confirmation";
    ASSERT_EQ(files_.writes.size(), 1u);
    EXPECT_EQ(files_.writes[0].buffer, static_cast<const void*>(CaptureBuffer));
    EXPECT_EQ(files_.writes[0].length, c.file.size());
    EXPECT_EQ(Capture(), c.file) << "saving consumes nothing";
    EXPECT_EQ(Form1->Label2->Caption(), label);
    EXPECT_EQ(Names(dir_.Path()).size(), static_cast<std::size_t>(number)) << "no other file left in the folder";
  }
}

TEST_F(SaveCaptureTest, TwoSavesInARowGiveIdenticalFilesAndLeaveTheAddressAlone) {
  Append("\x01\x02\x03hello");
  const std::string path = dir_ / "twice.bin";
  Save(path);
  const std::string first = ReadFile(path);
  Save(path);
  EXPECT_EQ(first, "\x01\x02\x03hello");
  EXPECT_EQ(ReadFile(path), first);
  // The second dialog opens with the name confirmed in the first.
  EXPECT_EQ(offered_, (std::vector<std::string>{"", path}));
  EXPECT_EQ(CaptureCount, 8u);
  EXPECT_EQ(Form1->Label2->Caption(), "0008");
  EXPECT_TRUE(shown_.empty());
}

TEST_F(SaveCaptureTest, CancelTouchesNoFileShowsNothingAndKeepsTheNameConfirmedBefore) {
  Append("old");
  Save(std::nullopt);
  EXPECT_EQ(Form1->SaveDialog1->FileName, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));

  const std::string path = dir_ / "kept";
  Save(path);
  // Baseline for the two cancelled saves below; being above zero shows that opens are recorded at
  // all.
  const std::size_t opensOfTheSave = files_.opened.size();
  EXPECT_GT(opensOfTheSave, 0u);
  Append("new");
  Save(std::nullopt);
  Save(std::nullopt);

  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(files_.opened.size(), opensOfTheSave) << "only the confirmed save opened files";
  // Cancelling neither sets a name nor clears one: two dialogs open empty, the two after the
  // confirmed save open with its path.
  EXPECT_EQ(offered_, (std::vector<std::string>{"", "", path, path}));
  EXPECT_EQ(Form1->SaveDialog1->FileName, path);
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(Form1->Label2->Caption(), "0006");
}

// The count is read once the dialog has closed: what arrived behind it is saved.
TEST_F(AppTest, BytesThatArriveWhileTheSaveDialogIsOpenAreInTheFile) {
  Pty pty;
  // Must precede the window, which opens the port while it is created.
  serial_.SetNodes({pty.SlavePath()});
  CreateMainForm();
  ASSERT_TRUE(modals_.empty()) << "the pty opened as the port";
  TempDir dir;
  const std::string path = dir / "live";

  pty.Write("AB");
  ASSERT_TRUE(ProcessEventsUntil([] { return CaptureCount == 2; }));
  std::string labelBehindTheDialog;
  Application->OnModalShown = [&](QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    ASSERT_NE(files, nullptr);
    // The explicit length keeps the zero byte, which would otherwise end the string after "CD".
    pty.Write(std::string("CD\0\xFF", 4));
    // Runs events inside the dialog's own loop, so the 4 new bytes join the 2 captured before the
    // name is confirmed.
    EXPECT_TRUE(ProcessEventsUntil([] { return CaptureCount == 6; }));
    labelBehindTheDialog = Form1->Label2->Caption();
    Confirm(*files, path);
    // Click returns only once the dialog has closed, so one still open is dismissed rather than
    // left to hang the test.
    if (dialog.isVisible()) dialog.reject();
  };
  Form1->Button2->Click();

  EXPECT_EQ(labelBehindTheDialog, "0006");
  EXPECT_EQ(ReadFile(path), std::string("ABCD\0\xFF", 6));
}
