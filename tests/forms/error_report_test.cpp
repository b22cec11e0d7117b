#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/base/classes.h"
#include "platform/forms/error_report.h"
#include "tests/forms/forms_fixture.h"

using ErrorReportTest = FormsTest;

TEST_F(ErrorReportTest, TheTitleComesFromTheExecutablesName) {
  // The executable is forms_test: no dot to cut at, nothing to lower.
  EXPECT_EQ(Application->Title(), "forms_test");
}

TEST_F(ErrorReportTest, AnErrorInAClickIsReportedModallyAndTheProgramGoesOn) {
  TestForm*& form = form_;
  Application->CreateForm(form);
  int secondClicks = 0;
  form->First->OnClick = [](TObject*) { throw Exception("Disk full"); };
  form->Second->OnClick = [&](TObject*) { ++secondClicks; };

  Report seen;
  int reportsShown = 0;
  // Starts at -1 so that a count never taken differs from the expected 0.
  int secondClicksWhileOpen = -1;
  Application->OnModalShown = [&](QDialog& dialog) {
    ++reportsShown;
    seen = ReadReport(dialog);
    // The form is blocked while the report is open.
    ClickThroughWindow(*form->Second);
    secondClicksWhileOpen = secondClicks;
    // Either branch closes the dialog. Left open, it would keep the first click from returning,
    // and the test would hang.
    if (auto* box = qobject_cast<QMessageBox*>(&dialog); box && box->button(QMessageBox::Ok)) {
      box->button(QMessageBox::Ok)->click();
    } else {
      dialog.reject();
    }
  };
  // Starts with the value that fails, so the check passes only if the line after the first click
  // was reached.
  bool terminatedByReport = true;
  EXPECT_TRUE(RunMainLoop([&] {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form->Handle()));
    ClickThroughWindow(*form->First);  // returns once the report is closed
    terminatedByReport = Application->Terminated();
    ClickThroughWindow(*form->Second);  // the program goes on
    form->Close();
  }));

  EXPECT_EQ(reportsShown, 1);
  EXPECT_EQ(seen.caption, Application->Title());
  EXPECT_EQ(seen.text, "Disk full.");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, std::vector<QMessageBox::StandardButton>{QMessageBox::Ok});
  EXPECT_EQ(seen.modality, Qt::ApplicationModal);
  EXPECT_TRUE(seen.isActiveModal);
  EXPECT_EQ(secondClicksWhileOpen, 0);
  EXPECT_FALSE(terminatedByReport);
  EXPECT_EQ(secondClicks, 1);
}

TEST_F(ErrorReportTest, ReportsEveryKindOfErrorThatLeavesAHandler) {
  TestForm*& form = form_;
  Application->CreateForm(form);
  // An Exception's text gets a full stop, so "Own error" is shown as "Own error.", while the text
  // of a standard exception is shown unchanged. The int covers what is derived from no exception
  // class.
  const std::function<void()> throwers[] = {
      [] { throw Exception("Own error"); },
      [] { throw std::runtime_error("Library error (code 5)"); },
      [] { throw 42; },
  };
  for (const auto& thrower : throwers) {
    form->First->OnClick = [&](TObject*) { thrower(); };
    form->First->Click();
  }
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[0].text, "Own error.");
  EXPECT_EQ(reports_[1].text, "Library error (code 5)");
  EXPECT_FALSE(reports_[2].text.empty());  // not an error object: there is no text of its own
  for (const Report& report : reports_) EXPECT_EQ(report.icon, QMessageBox::Critical);
}

TEST_F(ErrorReportTest, ShowsTheErrorsTextAsItIsEvenWhenItLooksLikeMarkup) {
  ShowException("<b>Can't</b> write <file> & go");
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].text, "<b>Can't</b> write <file> & go.");
  EXPECT_EQ(reports_[0].format, Qt::PlainText);
}
