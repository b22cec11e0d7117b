#include "platform/forms/form_window.h"

#include <QCloseEvent>

#include "platform/forms/form.h"
#include "platform/forms/form_accessible.h"

FormWindow::FormWindow(TForm& form) : form_(form) {
  InstallFormAccessibleFactory();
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
        resize(outerSize_ - (frameGeometry().size() - size()));
      }
      break;
    default:
      break;
  }
  return QWidget::event(event);
}
