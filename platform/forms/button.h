#pragma once
// A push button with its OnClick event. Space and Enter press it while it
// holds the focus.

#include <memory>
#include <string>

#include "platform/forms/control.h"

class ButtonView;

class TButton : public TControl {
 public:
  explicit TButton(ControlParent& parent);
  ~TButton() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // Clicks the button as the user does.
  void Click();

  TNotifyEvent OnClick;

  QWidget* View() const override;

 private:
  std::unique_ptr<ButtonView> view_;
};
