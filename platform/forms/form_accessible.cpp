/*
 * Answers a screen reader's questions about a form. The toolkit hands FormAccessibleFactory a
 * class name and an object; a form's window gets an interface that lists its child widgets, a
 * FormStatus one that lists its labels. Both build their lists anew whenever children are counted,
 * fetched or looked up, so neither holds a list that could go stale. FormStatus is a child object
 * of the window, and that parentage is how Of, and through it Holding and the window's interface,
 * find it.
 */
#include "platform/forms/form_accessible.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace {

using Children = std::vector<QAccessibleInterface*>;

int IndexIn(const Children& children, const QAccessibleInterface* child) {
  const auto found = std::find(children.begin(), children.end(), child);
  return found == children.end() ? -1 : int(found - children.begin());
}

QAccessibleInterface* At(const Children& children, int index) {
  return index >= 0 && index < int(children.size()) ? children[std::size_t(index)] : nullptr;
}

// A form's window reads as a window (a frame) named by its title; a plain
// widget as a window reads as a filler. Its children are its controls in
// their order, with the status bar in the place of its first label.
class FormAccessible : public QAccessibleWidget {
 public:
  explicit FormAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
  int childCount() const override { return int(Listed().size()); }
  QAccessibleInterface* child(int index) const override { return At(Listed(), index); }
  int indexOfChild(const QAccessibleInterface* child) const override { return IndexIn(Listed(), child); }

 private:
  // Walks the window's children in order and puts the status bar where its first label stands: for
  // children A, L1, B, L2 with L1 and L2 in the status, the list is A, status, B.
  Children Listed() const {
    FormStatus* status = FormStatus::Of(*widget());
    bool statusListed = false;
    Children children;
    for (QObject* object : widget()->children()) {
      auto* control = qobject_cast<QWidget*>(object);
      // FormStatus is itself among these children but is no widget, so the cast drops it here; its
      // place comes from its labels alone. A child that is a window of its own is left out too.
      if (control == nullptr || control->isWindow()) continue;
      QObject* readAs = control;
      if (status != nullptr && status->Holds(*control)) {
        // The first label held sets the flag and goes on to stand for the status; later ones find
        // it set and are skipped.
        if (std::exchange(statusListed, true)) continue;
        readAs = status;
      }
      if (QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(readAs))
        children.push_back(readable);
    }
    return children;
  }
};

// The status bar: no name of its own, its labels' texts are what it says;
// where they are on the screen, and shown while the window is.
class StatusBarAccessible : public QAccessibleObject {
 public:
  explicit StatusBarAccessible(FormStatus* status) : QAccessibleObject(status) {}

  QAccessible::Role role() const override { return QAccessible::StatusBar; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.invisible = !Status().Window().isVisible();
    return state;
  }
  QString text(QAccessible::Text) const override { return {}; }
  QRect rect() const override {
    QRect united;
    // Starts from a null rectangle, which a union ignores, so the result covers the labels alone
    // and stays null without any.
    for (QAccessibleInterface* label : Listed()) united |= label->rect();
    return united;
  }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(&Status().Window());
  }
  int childCount() const override { return int(Listed().size()); }
  QAccessibleInterface* child(int index) const override { return At(Listed(), index); }
  int indexOfChild(const QAccessibleInterface* child) const override { return IndexIn(Listed(), child); }

 private:
  const FormStatus& Status() const { return *static_cast<const FormStatus*>(object()); }
  Children Listed() const {
    Children children;
    for (const QPointer<QWidget>& label : Status().Members()) {
      // The pointer clears itself when its label is destroyed; such a label is passed over and
      // those after it move up an index.
      if (QAccessibleInterface* readable = label ? QAccessible::queryAccessibleInterface(label) : nullptr) {
        children.push_back(readable);
      }
    }
    return children;
  }
};

QAccessibleInterface* FormAccessibleFactory(const QString& className, QObject* object) {
  // The name must match exactly, since the casts below rely on it; nullptr leaves other classes to
  // the toolkit's remaining factories.
  if (className == QLatin1String("FormWindow") && object->isWidgetType()) {
    return new FormAccessible(static_cast<QWidget*>(object));
  }
  if (className == QLatin1String("FormStatus")) return new StatusBarAccessible(static_cast<FormStatus*>(object));
  return nullptr;
}

}  // namespace

void InstallFormAccessibleFactory() {
  QAccessible::removeFactory(FormAccessibleFactory);  // once at a time
  QAccessible::installFactory(FormAccessibleFactory);
}

// Being the window's child makes it findable by Of, and also means the window would delete it, so
// an owner has to destroy it before the window.
FormStatus::FormStatus(QWidget& window, const std::vector<QWidget*>& members) : QObject(&window), window_(window) {
  members_.assign(members.begin(), members.end());
}

bool FormStatus::Holds(const QWidget& widget) const {
  return std::any_of(members_.begin(), members_.end(),
                     [&](const QPointer<QWidget>& member) { return member == &widget; });
}

FormStatus* FormStatus::Of(const QWidget& window) {
  // Returns one direct child, so a window's old status must be gone before a new one is made.
  return window.findChild<FormStatus*>(QString(), Qt::FindDirectChildrenOnly);
}

// Looks only at the immediate parent: a label nested deeper in the window is not found.
FormStatus* FormStatus::Holding(const QWidget& widget) {
  const QWidget* window = widget.parentWidget();
  FormStatus* status = window != nullptr ? Of(*window) : nullptr;
  return status != nullptr && status->Holds(widget) ? status : nullptr;
}
