/*
 * Turns Return and keypad Enter into a click; other keys stay with QPushButton.
 */
#include "platform/forms/button_view.h"

#include <QKeyEvent>

void ButtonView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}
