/*
 * Takes forms on a fresh application through creation, closing and session end, and checks which
 * events ran, what was reported and what stayed visible. Each test puts its handlers in place
 * first, then calls CreateForm, which can already raise a report, and mostly drives the rest from
 * a body passed to RunMainLoop. That body runs inside the loop and leaves its findings in locals
 * captured by reference, which are checked once the loop has ended. Form pointers are fixture
 * members bound by reference, because the application writes to them again when it destroys the
 * forms.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <csignal>

#include "platform/base/classes.h"
#include "tests/forms/forms_fixture.h"

namespace {

// Creation fails, as opening a missing port does.
class CreateFailsForm : public TestForm {
 public:
  // The handler is set here because CreateForm both constructs the form and fires OnCreate,
  // leaving a test no moment in between.
  CreateFailsForm() {
    OnCreate = [this](TObject* sender) {
      senderWasSelf = sender == this;
      throw Exception("Creation failed");
    };
  }
  bool senderWasSelf = false;
};

// Closes a dialog that is still open after a while, noting that it was left open.
void CloseLater(QDialog& dialog, bool& leftOpen) {
  // The dialog is the timer's context object, so a dialog destroyed earlier takes the pending call
  // with it. Five seconds is below RunMainLoop's ten, so a stuck dialog is noted before the
  // watchdog ends the loop.
  QTimer::singleShot(5000, &dialog, [&dialog, &leftOpen] {
    leftOpen = true;
    dialog.reject();
  });
}

}  // namespace

class FormEventsTest : public FormsTest {
 protected:
  CreateFailsForm* failingForm_ = nullptr;  // outlives the application, which clears it
};

TEST_F(FormEventsTest, AnErrorInOnCreateIsReportedBeforeTheFormIsShownAndCreationGoesOn) {
  CreateFailsForm*& form = failingForm_;
  bool visibleDuringReport = true;
  Application->OnModalShown = [&](QDialog& dialog) {
    reports_.push_back(ReadReport(dialog));
    // The report can come up before CreateForm has filled the pointer; a null form counts as not
    // visible.
    visibleDuringReport = form != nullptr && form->Visible();
    dialog.reject();
  };
  Application->CreateForm(form);

  ASSERT_EQ(reports_.size(), 1u);
  // The report adds a full stop to the exception's text: "Creation failed" becomes "Creation
  // failed.".
  EXPECT_EQ(reports_[0].text, "Creation failed.");
  EXPECT_FALSE(visibleDuringReport);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->senderWasSelf);
  EXPECT_EQ(Application->MainForm(), form);
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(Application->Terminated());

  bool shownByRun = false;
  EXPECT_TRUE(RunMainLoop([&] {
    shownByRun = form->Visible();
    // Closing the main form ends the loop; otherwise the watchdog would, and RunMainLoop would
    // return false.
    form->Close();
  }));
  EXPECT_TRUE(shownByRun);
}

TEST_F(FormEventsTest, TheFirstFormCreatedIsTheMainForm) {
  TestForm*& first = form_;
  TestForm*& second = secondForm_;
  Application->CreateForm(first);
  Application->CreateForm(second);
  EXPECT_EQ(Application->MainForm(), first);
  // Closing another form only hides it.
  EXPECT_TRUE(RunMainLoop([&] {
    second->Show();
    second->Close();
    EXPECT_FALSE(second->Visible());
    EXPECT_FALSE(Application->Terminated());
    first->Close();
  }));
}

TEST_F(FormEventsTest, AnErrorInOnCloseIsReportedAndTheFormStaysOpen) {
  TestForm*& form = form_;
  Application->CreateForm(form);
  bool closeFails = true;
  int closes = 0;
  form->OnClose = [&](TObject*, TCloseAction&) {
    ++closes;
    if (closeFails) throw Exception("Port will not close");
  };
  bool stayedOpen = false;
  // Both flags start at the opposite of what is expected, so a body that never ran fails the test.
  bool terminated = true;
  EXPECT_TRUE(RunMainLoop([&] {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form->Handle()));
    form->Handle()->close();  // the window manager's close request
    stayedOpen = form->Visible();
    terminated = Application->Terminated();
    // The same handler now lets the close through, which gives two calls of OnClose but one
    // report.
    closeFails = false;
    form->Handle()->close();
  }));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].text, "Port will not close.");
  EXPECT_TRUE(stayedOpen);
  EXPECT_FALSE(terminated);
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(FormEventsTest, ANormalCloseKeepsTheActionAndEndsTheApplication) {
  TestForm*& form = form_;
  Application->CreateForm(form);
  TObject* sender = nullptr;
  // Starts as caNone so that the caHide checked below can only have come from the handler's
  // argument.
  TCloseAction action = TCloseAction::caNone;
  int closes = 0;
  form->OnClose = [&](TObject* s, TCloseAction& a) {
    ++closes;
    sender = s;
    action = a;
  };
  EXPECT_TRUE(RunMainLoop([&] { form->Handle()->close(); }));  // Run returns
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(sender, form);
  EXPECT_EQ(action, TCloseAction::caHide);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(reports_.empty());
}

TEST_F(FormEventsTest, ACloseActionOfNoneKeepsTheFormAndTheApplication) {
  TestForm*& form = form_;
  Application->CreateForm(form);
  bool refuse = true;
  form->OnClose = [&](TObject*, TCloseAction& action) {
    // The handler answers through the reference; left alone, the action keeps its default and the
    // form closes.
    if (refuse) action = TCloseAction::caNone;
  };
  bool stayedOpen = false;
  bool terminated = true;
  EXPECT_TRUE(RunMainLoop([&] {
    form->Handle()->close();
    stayedOpen = form->Visible();
    terminated = Application->Terminated();
    refuse = false;
    form->Handle()->close();
  }));
  EXPECT_TRUE(stayedOpen);
  EXPECT_FALSE(terminated);
}

// Like a log-off: the loop ends without closing the window, and the form goes
// with the application.
TEST_F(FormEventsTest, ASessionEndEndsTheLoopWithoutOnClose) {
  const struct {
    const char* what;
    std::function<void()> end;
  } ends[] = {
      {"SIGTERM", [] { std::raise(SIGTERM); }},
      {"SIGINT", [] { std::raise(SIGINT); }},
      {"SIGHUP", [] { std::raise(SIGHUP); }},
      {"the session manager's quit request",
       [] {
         QEvent quit(QEvent::Quit);
         QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
       }},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.what);
    // Each way of ending uses up an application, so every row starts with a new one.
    TearDown();
    SetUp();
    TestForm*& form = form_;
    Application->CreateForm(form);
    bool destroyed = false;
    // The form's destructor writes through this pointer, so the application has to be destroyed
    // before the local flag goes out of scope at the end of the pass.
    form->destroyed = &destroyed;
    int closes = 0;
    // Refusing to close must not keep a session end from ending the program.
    form->OnClose = [&](TObject*, TCloseAction& action) {
      ++closes;
      action = TCloseAction::caNone;
    };
    EXPECT_TRUE(RunMainLoop([&] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(form->Handle()));
      end.end();
    }));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(form->Visible());
    EXPECT_FALSE(destroyed);
    DestroyApplication();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(reports_.empty());
  }
}

TEST_F(FormEventsTest, ASessionEndWhileAReportIsOpenEndsTheLoop) {
  TestForm*& form = form_;
  Application->CreateForm(form);
  // The report opens inside Click, so clickReturned shows that the session end unwound the
  // dialog's nested loop back to the caller.
  form->First->OnClick = [](TObject*) { throw Exception("Busy"); };
  int reports = 0;
  bool leftOpen = false;
  Application->OnModalShown = [&](QDialog& dialog) {
    ++reports;
    std::raise(SIGTERM);  // the report is left open: the session end must close it
    CloseLater(dialog, leftOpen);
  };
  bool clickReturned = false;
  EXPECT_TRUE(RunMainLoop([&] {
    form->First->Click();
    clickReturned = true;
  }));
  EXPECT_EQ(reports, 1);
  EXPECT_FALSE(leftOpen);
  EXPECT_TRUE(clickReturned);
}

TEST_F(FormEventsTest, ASessionEndDuringTheCreationReportEndsTheProgramUnshown) {
  bool leftOpen = false;
  Application->OnModalShown = [&](QDialog& dialog) {
    // The main loop has not started yet, so only the report's own loop is there to act on the
    // signal.
    std::raise(SIGTERM);
    CloseLater(dialog, leftOpen);
  };
  CreateFailsForm*& form = failingForm_;
  Application->CreateForm(form);  // returns once the session end has closed the report
  EXPECT_FALSE(leftOpen);
  EXPECT_TRUE(Application->Terminated());
  Application->Run();  // returns at once
  EXPECT_FALSE(form->Visible());
}
