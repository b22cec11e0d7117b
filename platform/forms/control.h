#pragma once
// The base of the controls that sit on a form: designed bounds in
// device-independent pixels, relative to the form's client area.

#include <QRect>

#include "platform/base/classes.h"

class QWidget;
class TForm;

class TControl : public TComponent {
 public:
  explicit TControl(TForm& parent);

  int Left() const { return bounds_.x(); }
  int Top() const { return bounds_.y(); }
  int Width() const { return bounds_.width(); }
  int Height() const { return bounds_.height(); }
  void SetBounds(int left, int top, int width, int height);
  // Scales position and size by multiplier / divisor, as a form does when its
  // font's text height differs from the designed one.
  void ScaleBy(int multiplier, int divisor);

  // -1: not a tab stop.
  int TabOrder = -1;

  virtual QWidget* View() const = 0;

 protected:
  void ApplyBounds();
  QRect bounds_;
};
