#pragma once

#include <QTimer>
#include <QWidget>

class TLabel;

// Paints a label's caption. Repaints are held to one per display frame: the
// caption may change thousands of times a second, the screen cannot show that.
class LabelView : public QWidget {
  Q_OBJECT
 public:
  LabelView(TLabel& label, QWidget* parent);
  const TLabel& Label() const { return label_; }
  void CaptionChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void FrameElapsed();

  TLabel& label_;
  QTimer frame_;
  bool repaintDue_ = false;
};
