/*
 * Drives the main window through its creation, the main loop, the keyboard and a mouse click.
 * Creating the form already raises one modal report, which stays in modals_, so later counts start
 * from one. Tests that need an active window act inside the body given to RunMainLoop and check
 * the outcome after the loop has ended. An ASSERT inside such a body leaves only the lambda, and
 * the checks after the loop still run.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/app/main_window_fixture.h"

TEST_F(MainWindowTest, TheMissingPortIsReportedOnceBeforeTheWindowShows) {
  // Starts as true so that the check below also fails if the hook never runs.
  bool visibleDuringReport = true;
  // Set before the form is created, because the report comes up during that call. Form1 may still
  // be null then, and the dialog has to be closed for the creation to go on.
  Application->OnModalShown = [&](QDialog& dialog) {
    RecordModal(dialog);
    visibleDuringReport = Form1 != nullptr && Form1->Visible();
    dialog.reject();
  };
  CreateMainForm();
  ASSERT_EQ(modals_.size(), 1u);
  EXPECT_EQ(modals_[0].text, "Unable to open com port (win error code: 2)");  // ends in ")": no full stop
  EXPECT_EQ(modals_[0].title, Application->Title());
  EXPECT_EQ(modals_[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(visibleDuringReport);
  EXPECT_EQ(Application->MainForm(), Form1);

  bool shown = false;
  RunMainLoop([&] { shown = Form1->Visible(); });
  EXPECT_TRUE(shown);
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
  EXPECT_EQ(modals_.size(), 1u);
}

TEST_F(MainWindowTest, ShowsItsTitleAndTexts) {
  CreateMainForm();
  EXPECT_EQ(Window()->windowTitle().toStdString(), "Portgrab");
  EXPECT_EQ(Form1->Label1->Caption(), "Address:");
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
  EXPECT_EQ(Form1->Button1->Caption(), "Reset");
  EXPECT_EQ(Form1->Button2->Caption(), "Save");
  EXPECT_FALSE(Form1->Visible());  // until the main loop shows it
}

TEST_F(MainWindowTest, WithoutAFrameTheClientAreaHasTheDesignedSize) {
  CreateMainForm();
  // Comes before Show, since Qt hides a visible window when its flags change.
  Window()->setWindowFlag(Qt::FramelessWindowHint);  // no window manager frames it
  Form1->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
  EXPECT_EQ(Window()->frameGeometry(), Window()->geometry());
  EXPECT_EQ(Window()->geometry(), QRect(211, 165, 114, 131));
}

TEST_F(MainWindowTest, StartsWithTheFocusOnResetAndTabsToSave) {
  CreateMainForm();
  QWidget* focusAtStart = nullptr;
  QWidget* afterTab = nullptr;
  QWidget* afterSecondTab = nullptr;
  QWidget* afterBacktab = nullptr;
  RunMainLoop([&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    focusAtStart = QApplication::focusWidget();
    // Sent to the window rather than to a button, so that Qt's own focus decides which widget gets
    // the key.
    QTest::keyClick(Window()->windowHandle(), Qt::Key_Tab);
    afterTab = QApplication::focusWidget();
    QTest::keyClick(Window()->windowHandle(), Qt::Key_Tab);  // the labels take no focus
    afterSecondTab = QApplication::focusWidget();
    // From Button1, the first in the order, this wraps backwards to Button2.
    QTest::keyClick(Window()->windowHandle(), Qt::Key_Backtab);
    afterBacktab = QApplication::focusWidget();
  });
  EXPECT_EQ(focusAtStart, View(*Form1->Button1));
  EXPECT_EQ(afterTab, View(*Form1->Button2));
  EXPECT_EQ(afterSecondTab, View(*Form1->Button1));
  EXPECT_EQ(afterBacktab, View(*Form1->Button2));
}

TEST_F(MainWindowTest, TheSpaceKeyAtStartPressesReset) {
  CreateMainForm();
  RunMainLoop([&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    // Gives Reset something to clear; on an empty capture the checks after the loop would pass
    // without it.
    FillTo(3);
    ASSERT_EQ(Form1->Label2->Caption(), "0003");
    QTest::keyClick(Window()->windowHandle(), Qt::Key_Space);
  });
  EXPECT_EQ(CaptureCount, 0u);
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
}

TEST_F(MainWindowTest, TheEnterKeyPressesTheFocusedButton) {
  CreateMainForm();
  std::size_t modalsBeforeSave = 0;
  RunMainLoop([&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window()));
    FillTo(3);
    QTest::keyClick(Window()->windowHandle(), Qt::Key_Return);  // on Reset
    ASSERT_EQ(CaptureCount, 0u);
    QTest::keyClick(Window()->windowHandle(), Qt::Key_Tab);
    modalsBeforeSave = modals_.size();
    // Qt has separate codes for the two keys: Key_Return is the main one, Key_Enter the keypad's.
    QTest::keyClick(Window()->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);  // on Save
  });
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
  ASSERT_EQ(modals_.size(), modalsBeforeSave + 1) << "Save asks for a file name";
  EXPECT_FALSE(modals_.back().messageBox);
}

TEST_F(MainWindowTest, AClickOnResetEmptiesTheCapture) {
  CreateMainForm();
  bool settled = false;
  RunMainLoop([&] {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window()));
    // A full store shows "10000", five digits, so the reset must also narrow the label back to
    // four.
    FillTo(65536);
    ClickThroughWindow(*Form1->Button1);
    // Waited for while the loop runs, because the view takes up new bounds later than the control
    // does.
    settled = ViewsSettled();
  });
  EXPECT_EQ(CaptureCount, 0u);
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
  EXPECT_TRUE(settled);
  // QRect::right() is x + width - 1, so the added 1 gives the true edge, which stays at 89
  // whatever the label's width.
  EXPECT_EQ(View(*Form1->Label2)->geometry().right() + 1, 89);
  EXPECT_EQ(modals_.size(), 1u);  // the start-up report only: Reset raises nothing
}
