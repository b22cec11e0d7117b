#include "platform/forms/control.h"

#include <QWidget>

TControl::TControl(ControlParent& parent) { parent.controls_.push_back(this); }

void TControl::SetBounds(int left, int top, int width, int height) {
  bounds_ = QRect(left, top, width, height);
  ApplyBounds();
}

void TControl::ScaleBy(int multiplier, int divisor) {
  // Multiplied first, then truncated: 41 scaled by 15 / 13 is 615 / 13, giving 47.
  auto scale = [&](int value) { return value * multiplier / divisor; };
  SetBounds(scale(Left()), scale(Top()), scale(Width()), scale(Height()));
}

void TControl::ApplyBounds() {
  if (QWidget* view = View()) view->setGeometry(bounds_);
}
