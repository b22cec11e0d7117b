#include "platform/forms/form_window.h"

#include <QAccessibleWidget>
#include <QCloseEvent>

#include "platform/forms/form.h"

namespace {

// A plain widget as a window reads as a filler to a screen reader; a form is a
// window (a frame), named by its title.
QAccessibleInterface* FormWindowAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("FormWindow") && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

FormWindow::FormWindow(TForm& form) : form_(form) {
  // Anew for each form and once at a time: the toolkit forgets its factories
  // with its application object, and a process may create another one.
  QAccessible::removeFactory(FormWindowAccessibleFactory);
  QAccessible::installFactory(FormWindowAccessibleFactory);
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
