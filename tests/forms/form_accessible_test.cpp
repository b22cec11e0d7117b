// What a screen reader finds of a form that names a status bar: a window
// whose children are the status bar, in the place of its labels, and the
// other controls; the status bar holds the labels, which name it as their
// parent, and covers them on the screen. A form without one reads as before.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <memory>
#include <vector>

#include "platform/forms/label.h"
#include "tests/forms/forms_fixture.h"

namespace {

// "Address:" and its value, then a button.
class StatusForm : public TForm {
 public:
  StatusForm() {
    SetBounds(100, 120, 114, 131);
    SetCaption("Status form");
    SetFont({"MS Sans Serif", 11});
    Caption = std::make_unique<TLabel>(*this);
    Caption->SetBounds(16, 8, 41, 13);
    Caption->SetCaption("Address:");
    Value = std::make_unique<TLabel>(*this);
    Value->Alignment = TAlignment::taRightJustify;
    Value->SetBounds(65, 8, 24, 13);
    Value->SetCaption("0000");
    Button = std::make_unique<TButton>(*this);
    Button->SetBounds(16, 32, 75, 25);
    Button->SetCaption("Reset");
    Button->TabOrder = 0;
  }
  std::unique_ptr<TLabel> Caption;
  std::unique_ptr<TLabel> Value;
  std::unique_ptr<TButton> Button;
};

QAccessibleInterface* Readable(const TControl& control) {
  return QAccessible::queryAccessibleInterface(control.View());
}

std::vector<QAccessibleInterface*> ChildrenOf(QAccessibleInterface& parent) {
  std::vector<QAccessibleInterface*> children;
  for (int i = 0; i < parent.childCount(); ++i) children.push_back(parent.child(i));
  return children;
}

class FormAccessibleTest : public FormsTest {
 protected:
  // The form, made and shown as the program's are; the application owns it.
  StatusForm& Shown(bool withStatus) {
    Application->CreateForm(form_);
    if (withStatus) form_->SetAccessibleStatus({form_->Caption.get(), form_->Value.get()});
    form_->Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form_->Handle()));
    return *form_;
  }
  QAccessibleInterface& Window() { return *QAccessible::queryAccessibleInterface(form_->Handle()); }

  StatusForm* form_ = nullptr;  // outlives the application, which clears it
};

}  // namespace

TEST_F(FormAccessibleTest, TheStatusBarTakesThePlaceOfItsLabels) {
  StatusForm* form = &Shown(true);

  QAccessibleInterface& window = Window();
  EXPECT_EQ(window.role(), QAccessible::Window);
  const std::vector<QAccessibleInterface*> children = ChildrenOf(window);
  ASSERT_EQ(children.size(), 2u);
  QAccessibleInterface* status = children[0];
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->role(), QAccessible::StatusBar);
  EXPECT_EQ(status->text(QAccessible::Name), QString());
  EXPECT_FALSE(status->state().invisible);
  EXPECT_EQ(children[1], Readable(*form->Button));
  EXPECT_EQ(window.indexOfChild(status), 0);
  EXPECT_EQ(window.indexOfChild(Readable(*form->Button)), 1);
  EXPECT_EQ(window.indexOfChild(Readable(*form->Value)), -1) << "a label of the status bar is not the window's";
  EXPECT_EQ(status->parent(), &window);

  // The labels, in their order, each naming the status bar as its parent.
  const std::vector<QAccessibleInterface*> labels = ChildrenOf(*status);
  ASSERT_EQ(labels, (std::vector<QAccessibleInterface*>{Readable(*form->Caption), Readable(*form->Value)}));
  for (QAccessibleInterface* label : labels) {
    EXPECT_EQ(label->parent(), status);
    EXPECT_EQ(status->indexOfChild(label), label == labels[0] ? 0 : 1);
  }
  EXPECT_EQ(labels[1]->text(QAccessible::Name), QStringLiteral("0000"));
  form->Value->SetCaption("00FF");
  EXPECT_EQ(labels[1]->text(QAccessible::Name), QStringLiteral("00FF")) << "the name is the caption of the moment";

  // Where the labels are on the screen, and nothing more.
  EXPECT_EQ(status->rect(), labels[0]->rect() | labels[1]->rect());
  EXPECT_EQ(status->childAt(labels[1]->rect().center().x(), labels[1]->rect().center().y()), labels[1]);

  form->Hide();
  EXPECT_TRUE(status->state().invisible);
}

TEST_F(FormAccessibleTest, WithoutAStatusBarTheLabelsAreTheWindowsOwn) {
  StatusForm* form = &Shown(false);
  QAccessibleInterface& window = Window();
  EXPECT_EQ(ChildrenOf(window), (std::vector<QAccessibleInterface*>{
                                    Readable(*form->Caption), Readable(*form->Value), Readable(*form->Button)}));
  EXPECT_EQ(Readable(*form->Value)->parent(), &window);
}

TEST_F(FormAccessibleTest, TheStatusBarsLabelsOfferTheirCaptionsAsText) {
  // A screen reader that reads a status bar by its labels' texts (Orca 48)
  // finds the caption of the moment there, as it paints on the screen.
  StatusForm* form = &Shown(true);
  for (TLabel* label : {form->Caption.get(), form->Value.get()}) {
    QAccessibleInterface* readable = Readable(*label);
    ASSERT_NE(readable, nullptr);
    QAccessibleTextInterface* text = readable->textInterface();
    ASSERT_NE(text, nullptr) << label->Caption();
    const QString caption = QString::fromStdString(label->Caption());
    EXPECT_EQ(text->characterCount(), caption.size());
    EXPECT_EQ(text->text(0, text->characterCount()), caption);
    EXPECT_EQ(text->selectionCount(), 0);
    // The characters lie within the label, left to right, and are found
    // where they lie.
    QRect previous;
    for (int offset = 0; offset < text->characterCount(); ++offset) {
      const QRect character = text->characterRect(offset);
      EXPECT_TRUE(readable->rect().adjusted(-1, -1, 1, 1).contains(character)) << offset;
      if (offset > 0) {
        EXPECT_GE(character.left(), previous.left()) << offset;
      }
      EXPECT_EQ(text->offsetAtPoint(character.center()), offset);
      previous = character;
    }
    EXPECT_EQ(text->characterRect(text->characterCount()), QRect());
    EXPECT_EQ(text->text(1, 0), QString());
  }
  QAccessibleTextInterface* value = Readable(*form->Value)->textInterface();
  form->Value->SetCaption("10000");  // wider, to the left
  EXPECT_EQ(value->text(0, value->characterCount()), QStringLiteral("10000"));
  int start = -1;
  int end = -1;
  EXPECT_EQ(value->textAtOffset(0, QAccessible::LineBoundary, &start, &end), QStringLiteral("10000"));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 5);
}
