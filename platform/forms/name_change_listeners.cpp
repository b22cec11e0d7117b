#include "platform/forms/name_change_listeners.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace {

// The bridge's connection to the accessibility bus, by the name it gives it.
constexpr QLatin1String BridgeConnection("a11y");
constexpr QLatin1String Registry("org.a11y.atspi.Registry");
constexpr QLatin1String RegistryPath("/org/a11y/atspi/registry");
// Each listener's bus name and the event it registered for.
constexpr QLatin1String ListenersSignature("a(ss)");
// The registry answers at once when it works at all; one that does not answer
// leaves the labels telling, as if everyone listened.
constexpr int RegistryTimeoutMs = 2000;

// "PropertyChange" and "property-change" alike: lower case, no dashes.
std::string Folded(std::string_view part) {
  std::string folded;
  for (const char c : part) {
    if (c != '-') folded += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded;
}

}  // namespace

bool NameChangeListeners::HearsNameChanges(std::string_view event) {
  // A listener hears every event of which its own names the first parts:
  // "object:" hears all object events, "" everything.
  static constexpr std::array<std::string_view, 3> NameChange = {"object", "propertychange", "accessiblename"};
  std::size_t matched = 0;
  while (!event.empty()) {
    const auto colon = event.find(':');
    const std::string part = Folded(event.substr(0, colon));
    event = colon == std::string_view::npos ? std::string_view() : event.substr(colon + 1);
    if (part.empty()) continue;
    if (matched == NameChange.size() || part != NameChange[matched]) return false;
    ++matched;
  }
  return true;
}

NameChangeListeners& NameChangeListeners::Of(QCoreApplication& application) {
  auto* watch = application.findChild<NameChangeListeners*>(QString(), Qt::FindDirectChildrenOnly);
  if (watch == nullptr) watch = new NameChangeListeners(application);
  return *watch;
}

NameChangeListeners::NameChangeListeners(QCoreApplication& application) : QObject(&application) {
  QAccessible::installActivationObserver(this);
  accessibilityActiveChanged(QAccessible::isActive());
}

NameChangeListeners::~NameChangeListeners() { QAccessible::removeActivationObserver(this); }

void NameChangeListeners::accessibilityActiveChanged(bool active) {
  active_ = active;
  if (active) {
    Listening(any_);
    Watch();
    return;
  }
  Listening(true);  // a bridge that comes back asks the registry anew
  if (!watching_) return;
  // A bridge that comes back may come on another connection.
  QDBusConnection bus(BridgeConnection);
  for (const char* member : {"EventListenerRegistered", "EventListenerDeregistered"}) {
    bus.disconnect(Registry, RegistryPath, Registry, QLatin1String(member), this, SLOT(ListenersChanged()));
  }
  watching_ = false;
}

void NameChangeListeners::Watch() {
  if (watching_) return;
  QDBusConnection bus(BridgeConnection);
  if (!bus.isConnected()) return;  // not the bridge we know: it decides alone
  watching_ = true;
  for (const char* member : {"EventListenerRegistered", "EventListenerDeregistered"}) {
    bus.connect(Registry, RegistryPath, Registry, QLatin1String(member), this, SLOT(ListenersChanged()));
  }
  AskRegistry();
}

void NameChangeListeners::ListenersChanged() {
  if (asking_) {
    askAgain_ = true;  // a screen reader registers dozens of events at once: one question for all of them
    return;
  }
  AskRegistry();
}

void NameChangeListeners::AskRegistry() {
  const QDBusMessage question =
      QDBusMessage::createMethodCall(Registry, RegistryPath, Registry, QStringLiteral("GetRegisteredEvents"));
  asking_ = QDBusConnection(BridgeConnection)
                .callWithCallback(question, this, SLOT(Listed(QDBusMessage)), SLOT(NotListed(QDBusError)),
                                  RegistryTimeoutMs);
  askAgain_ = false;
}

void NameChangeListeners::Listed(const QDBusMessage& reply) {
  asking_ = false;
  bool any = false;
  // The reply's shape is the peer's to choose, and the toolkit reads a
  // structure out of anything: a reply of another shape lists nobody.
  if (reply.signature() == ListenersSignature) {
    const auto listeners = reply.arguments().constFirst().value<QDBusArgument>();
    listeners.beginArray();
    while (!listeners.atEnd()) {
      QString bus;
      QString event;
      listeners.beginStructure();
      listeners >> bus >> event;
      listeners.endStructure();
      any = any || HearsNameChanges(event.toStdString());
    }
    listeners.endArray();
  }
  Listening(any);
  if (askAgain_) AskRegistry();
}

void NameChangeListeners::NotListed(const QDBusError&) {
  asking_ = false;
  Listening(true);  // no registry to ask: as if everyone listened
  if (askAgain_) AskRegistry();
}

void NameChangeListeners::Listening(bool any) {
  any_ = any;
  listening_ = active_ && any_;
}
