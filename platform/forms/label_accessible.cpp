/*
 * Answers a screen reader's questions about a label from its live caption, and sends the caption's
 * changes as name-changed events. A change enters through NameNotices::Changed, waits in the pacer
 * and leaves through Send, which tests the conditions again. A change made while the window is
 * inactive is only remembered in waiting_, and WindowActivated feeds it back through Changed.
 */
#include "platform/forms/label_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <utility>

#include "platform/forms/form_accessible.h"
#include "platform/forms/label.h"
#include "platform/forms/label_view.h"
#include "platform/forms/name_change_listeners.h"

namespace {

// Static text, with its caption as name; inside its form's status bar when
// the form puts it there.
class LabelAccessible : public QAccessibleWidget {
 public:
  explicit LabelAccessible(LabelView* view) : QAccessibleWidget(view, QAccessible::StaticText) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      return QString::fromStdString(static_cast<const LabelView*>(widget())->Label().Caption());
    }
    return QAccessibleWidget::text(kind);
  }
  QAccessibleInterface* parent() const override {
    if (FormStatus* status = FormStatus::Holding(*widget())) return QAccessible::queryAccessibleInterface(status);
    return QAccessibleWidget::parent();
  }
};

// Null for any other class leaves the object to the toolkit's other factories.
QAccessibleInterface* LabelAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("LabelView") && object->isWidgetType()) {
    return new LabelAccessible(static_cast<LabelView*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallLabelAccessibleFactory() {
  QAccessible::removeFactory(LabelAccessibleFactory);  // once at a time
  QAccessible::installFactory(LabelAccessibleFactory);
}

// listening is kept as a reference, so the flag must outlive this object.
NameNotices::NameNotices(QObject& owner, const bool& listening, std::function<void()> tell)
    : listening_(listening), tell_(std::move(tell)), pacer_(&owner, Period, [this] { Send(); }) {}

NameNotices::NameNotices(QWidget& view)
    : NameNotices(view, NameChangeListeners::Of(*QCoreApplication::instance()).Any(), [&view] {
        QAccessibleEvent event(&view, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
      }) {}

void NameNotices::WindowActivated(bool active) {
  windowActive_ = active;
  // windowActive_ is set first, or Changed would only set waiting_ again. Five changes made while
  // inactive give one notice.
  if (active && std::exchange(waiting_, false)) Changed();
}

void NameNotices::Send() {
  if (!listening_) return;  // the listener went while the notice waited
  // The window may have lost activation since Changed; the notice is then kept, not dropped.
  if (!windowActive_) {
    waiting_ = true;
    return;
  }
  tell_();
}
