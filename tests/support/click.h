#pragma once
// Clicks a control through its window, as the window system delivers a click:
// a window blocked by a modal dialog does not get it.

#include <QTest>
#include <QWidget>
#include <QWindow>

#include "platform/forms/control.h"

inline void ClickThroughWindow(const TControl& control) {
  QWidget* view = control.View();
  QWidget* top = view->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, view->mapTo(top, view->rect().center()));
}
