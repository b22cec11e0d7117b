#pragma once

#include <QTimer>
#include <QWidget>

class TLabel;

// Paints a label's caption. Repaints and size changes are held to one per
// display frame: the caption may change thousands of times a second, the
// screen cannot show that, and resizing a widget repaints it at once.
class LabelView : public QWidget {
  Q_OBJECT
 public:
  LabelView(TLabel& label, QWidget* parent);
  const TLabel& Label() const { return label_; }
  // boundsChanged: the label's width changed with the caption.
  void CaptionChanged(bool boundsChanged);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FrameElapsed();

  TLabel& label_;
  QTimer frame_;
  bool repaintDue_ = false;
  bool boundsDue_ = false;
};
