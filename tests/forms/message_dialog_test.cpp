// The message dialog: title, text, one OK button, wrapping and place.

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <string>

#include "platform/forms/message_dialog.h"
#include "tests/support/save_test.h"

using MessageDialogTest = AppTest;

TEST_F(MessageDialogTest, ShowsTheTextAsGivenUnderTheTitleWithOneDefaultOKButton) {
  // Stays empty if no dialog comes up, which the assertion after ShowMessage catches. It is filled
  // in the handler, while the dialog is still open.
  std::optional<Shown> shown;
  Application->OnModalShown = [&](QDialog& dialog) {
    shown = Describe(dialog);
    dialog.grab().save(QStringLiteral(PORTGRAB_GRAB_DIR "/message_dialog.png"));
    dialog.reject();
  };
  ShowMessage("Can't create outputfile!");
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->messageBox);
  EXPECT_EQ(shown->title, Application->Title());
  EXPECT_EQ(shown->text, "Can't create outputfile!") << "no full stop added";
  EXPECT_FALSE(shown->picture) << "no icon";
  EXPECT_EQ(shown->buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(shown->defaultButton, "OK");
}

TEST_F(MessageDialogTest, EnterAndEscBothCloseIt) {
  // Return is the main key and Enter the one on the keypad; Qt tells them apart.
  for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    SCOPED_TRACE(key);
    bool closed = false;
    Application->OnModalShown = [&](QDialog& dialog) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(&dialog, &press);
      closed = ProcessEventsUntil([&] { return !dialog.isVisible(); }, std::chrono::seconds(5));
      // If the key did nothing, the dialog is closed here so that ShowMessage returns and the test
      // fails instead of hanging.
      if (!closed) dialog.reject();
    };
    ShowMessage("Can't create outputfile!");
    EXPECT_TRUE(closed);
  }
}

TEST_F(MessageDialogTest, WrapsAtHalfTheScreenWidthAndIsCentredOnTheScreen) {
  std::string longText;
  // Forty words, "word0" to "word39", with spaces where lines can break; with "end" that makes 273
  // characters.
  for (int i = 0; i < 40; ++i) longText += "word" + std::to_string(i) + " ";
  longText += "end";
  const QScreen* screen = QApplication::primaryScreen();
  const int half = screen->geometry().width() / 2;
  for (const std::string& text : {std::string("Can't create outputfile!"), longText}) {
    SCOPED_TRACE(text);
    QRect dialogRect;
    QSize labelSize;
    int lineHeight = 0;
    Application->OnModalShown = [&](QDialog& dialog) {
      dialogRect = dialog.frameGeometry();
      auto* label = dialog.findChild<QLabel*>();
      // Sizes are taken while the dialog is open, because the handler is the only place that has
      // it.
      labelSize = label->size();
      lineHeight = label->fontMetrics().height();
      if (text == longText) dialog.grab().save(QStringLiteral(PORTGRAB_GRAB_DIR "/message_dialog_long.png"));
      dialog.reject();
    };
    ShowMessage(text);
    const QPoint offCentre = dialogRect.center() - screen->availableGeometry().center();
    // Integer centres of odd and even sizes can differ by a pixel in each direction, hence two.
    EXPECT_LE(offCentre.manhattanLength(), 2)
        << "centre " << dialogRect.center().x() << "," << dialogRect.center().y();
    EXPECT_LE(labelSize.width(), half);
    if (text == longText) {
      // On a screen 800 wide, half is 400, so the long text's label must be wider than 300 and at
      // most 400. This catches a dialog that wraps far too early.
      EXPECT_GT(labelSize.width(), half * 3 / 4) << "lines as long as half the screen allows";
      EXPECT_GE(labelSize.height(), 3 * lineHeight);
    } else {
      // Less than two line heights means that the short text was not wrapped.
      EXPECT_LT(labelSize.height(), 2 * lineHeight) << "one line";
    }
  }
}
