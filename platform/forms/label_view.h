#pragma once

#include <QWidget>

#include "platform/forms/frame_pacer.h"

class TLabel;

// Paints a label's caption and tells a screen reader its name. Both are held
// to the display's pace: the caption may change thousands of times a second,
// the screen cannot show that, a listener cannot read it, and resizing a
// widget repaints it at once.
class LabelView : public QWidget {
  Q_OBJECT
 public:
  LabelView(TLabel& label, QWidget* parent);
  const TLabel& Label() const { return label_; }
  // boundsChanged: the label's width changed with the caption.
  void CaptionChanged(bool boundsChanged) {
    boundsDue_ = boundsDue_ || boundsChanged;
    pacer_.Changed();
  }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowCaption();

  TLabel& label_;
  FramePacer pacer_{this, FramePacer::DisplayFrame, [this] { ShowCaption(); }};
  bool boundsDue_ = false;
};
