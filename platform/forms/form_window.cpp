#include "platform/forms/form_window.h"

#include <QCloseEvent>

#include "platform/forms/form.h"

QSize FramedClientSize(QSize outer, QSize frame, QRect controls) {
  const QSize least(controls.right() + 1 + controls.left(), controls.bottom() + 1 + controls.top());
  return (outer - frame).expandedTo(least);
}

FormWindow::FormWindow(TForm& form) : form_(form) {
  setAttribute(Qt::WA_QuitOnClose, false);  // the form decides when the application ends
  setBackgroundRole(QPalette::Button);      // the button face colour
  setAutoFillBackground(true);
}

void FormWindow::SetOuterSize(QSize size) {
  outerSize_ = size;
  frameKnown_ = false;
  resize(size);  // without a frame the client area takes the whole size
}

void FormWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  form_.Close();
}

bool FormWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
      // The frame is known only once the window manager has framed the window.
      if (!frameKnown_ && isVisible() && frameGeometry().size() != size()) {
        frameKnown_ = true;
        resize(FramedClientSize(outerSize_, frameGeometry().size() - size(), childrenRect()));
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}
