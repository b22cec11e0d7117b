#pragma once
// The base of the controls that sit on a form: designed bounds in
// device-independent pixels, relative to the form's client area.

#include <QRect>
#include <vector>

#include "platform/base/classes.h"

class QWidget;
class TControl;

// What a control sits in: the window that shows it, and the list that each
// control joins as it is made, by which the form scales and orders them.
class ControlParent {
 public:
  virtual QWidget* Handle() const = 0;
  const std::vector<TControl*>& Controls() const { return controls_; }

 protected:
  ControlParent() = default;
  ControlParent(const ControlParent&) = delete;
  ControlParent& operator=(const ControlParent&) = delete;
  ~ControlParent() = default;

 private:
  friend class TControl;
  std::vector<TControl*> controls_;  // in the order the controls were made
};

class TControl : public TComponent {
 public:
  explicit TControl(ControlParent& parent);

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
