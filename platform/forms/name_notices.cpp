#include "platform/forms/name_notices.h"

#include <QAccessible>
#include <QCoreApplication>
#include <utility>

#include "platform/forms/name_change_listeners.h"

NameNotices::NameNotices(QObject& owner, const bool& listening, std::function<void()> tell)
    : listening_(listening), tell_(std::move(tell)), pacer_(&owner, Period, [this] { Send(); }) {}

NameNotices::NameNotices(QWidget& view)
    : NameNotices(view, NameChangeListeners::Of(*QCoreApplication::instance()).Any(), [&view] {
        QAccessibleEvent event(&view, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
      }) {}

void NameNotices::WindowActivated(bool active) {
  windowActive_ = active;
  if (active && std::exchange(waiting_, false)) Changed();
}

void NameNotices::Send() {
  if (!listening_) return;  // the listener went while the notice waited
  if (!windowActive_) {
    waiting_ = true;
    return;
  }
  tell_();
}
