#pragma once

#include <QSize>
#include <QWidget>

class TForm;

// The toolkit window behind a form. A close request goes to the form, which
// decides; the outer size is kept once the window manager reports the frame.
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
