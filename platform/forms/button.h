#pragma once
// A push button with its OnClick event.

#include <memory>
#include <string>

#include "platform/forms/control.h"

class QPushButton;

class TButton : public TControl {
 public:
  explicit TButton(TForm& parent);
  ~TButton() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // Clicks the button as the user does.
  void Click();

  TNotifyEvent OnClick;

  QWidget* View() const override;

 private:
  std::unique_ptr<QPushButton> view_;
};
