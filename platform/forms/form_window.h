#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

class TForm;

// The client area that a framed window gets for its designed outer size: that
// size less the frame, but never less than its controls need, with the margins
// that the layout leaves left of and above them also right of and below them.
// A window manager's frame may be a tall title bar, or hold invisible shadows.
QSize FramedClientSize(QSize outer, QSize frame, QRect controls);

// The toolkit window behind a form. A close request goes to the form, which
// decides; the outer size is kept once the window manager reports the frame,
// as far as the controls stay whole.
class FormWindow : public QWidget {
  Q_OBJECT
 public:
  explicit FormWindow(TForm& form);
  void SetOuterSize(QSize size);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  TForm& form_;
  QSize outerSize_;
  bool frameKnown_ = false;
};
