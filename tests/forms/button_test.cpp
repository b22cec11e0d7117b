// Keys on a focused push button: Space and Enter press it, and only it.

#include <gtest/gtest.h>

#include <QApplication>
#include <ostream>

#include "tests/forms/forms_fixture.h"

namespace {

struct KeyCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};
void PrintTo(const KeyCase& key, std::ostream* out) { *out << key.name; }

class ButtonKeyTest : public FormsTest, public ::testing::WithParamInterface<KeyCase> {};

}  // namespace

TEST_P(ButtonKeyTest, PressesTheFocusedButtonOnly) {
  TestForm*& form = form_;  // outlives the application, which clears it
  Application->CreateForm(form);
  int firstClicks = 0;
  int secondClicks = 0;
  form->First->OnClick = [&](TObject*) { ++firstClicks; };
  form->Second->OnClick = [&](TObject*) { ++secondClicks; };
  const KeyCase& key = GetParam();

  QWidget* focused = nullptr;
  ASSERT_TRUE(RunMainLoop([&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Handle()));
    // The keys go to the window and not to a button, so that Qt passes them on to whatever has the
    // focus, as it does with real ones.
    QTest::keyClick(form->Handle()->windowHandle(), Qt::Key_Tab);  // to the second button
    // Noted before the key is sent, while the window is still active. After the loop has ended the
    // focus may be gone.
    focused = QApplication::focusWidget();
    QTest::keyClick(form->Handle()->windowHandle(), key.key, key.modifiers);
    Application->Terminate();
  }));
  // Checked first: if Tab had not reached the second button, the click counts would say nothing
  // about the key.
  ASSERT_EQ(focused, form->Second->View());
  EXPECT_EQ(secondClicks, 1);
  EXPECT_EQ(firstClicks, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, ButtonKeyTest,
                         ::testing::Values(KeyCase{"Space", Qt::Key_Space, Qt::NoModifier},
                                           KeyCase{"Return", Qt::Key_Return, Qt::NoModifier},
                                           KeyCase{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(FormsTest, EnterOnADisabledButtonDoesNothing) {
  TestForm*& form = form_;  // outlives the application, which clears it
  Application->CreateForm(form);
  int clicks = 0;
  form->First->OnClick = [&](TObject*) { ++clicks; };
  ASSERT_TRUE(RunMainLoop([&] {
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Handle()));
    // A disabled widget does not keep the focus, so the key is sent straight to the button's own
    // widget here. Going through the window it might never arrive there.
    form->First->View()->setEnabled(false);
    QTest::keyClick(form->First->View(), Qt::Key_Return);
    Application->Terminate();
  }));
  EXPECT_EQ(clicks, 0);
}
