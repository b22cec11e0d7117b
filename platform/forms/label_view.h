#pragma once

#include <QWidget>

#include "platform/forms/frame_pacer.h"
#include "platform/forms/name_notices.h"

class TLabel;

// Paints a label's caption and tells a screen reader of its changes. The paint
// is held to the display's pace: the caption may change thousands of times a
// second, the screen cannot show that, and resizing a widget repaints it at
// once. The notices keep a slower pace of their own (name_notices.h).
class LabelView : public QWidget {
  Q_OBJECT
 public:
  LabelView(TLabel& label, QWidget* parent);
  const TLabel& Label() const { return label_; }
  // boundsChanged: the label's width changed with the caption.
  void CaptionChanged(bool boundsChanged) {
    boundsDue_ = boundsDue_ || boundsChanged;
    repaint_.Changed();
    notices_.Changed();
  }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowCaption();

  TLabel& label_;
  FramePacer repaint_{this, FramePacer::DisplayFrame, [this] { ShowCaption(); }};
  NameNotices notices_{*this};
  bool boundsDue_ = false;
};
