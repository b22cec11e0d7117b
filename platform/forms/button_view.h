#pragma once

#include <QPushButton>

// A push button that Enter presses while it holds the focus, as Space does.
// The toolkit presses on Enter only a dialog's default button, and a form's
// buttons are not that.
class ButtonView : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
