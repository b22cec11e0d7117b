#pragma once
// Whether an assistive technology listens for name changes, as the
// accessibility registry lists its listeners. The toolkit's bridge is no
// guide: once one listener has asked for name changes it sends every one of
// them for the rest of the run, also after that listener (a screen reader
// that quit) has gone. So the labels ask here before they tell anything.
//
// The registry is asked once the bridge is active, on the bridge's own
// connection to the accessibility bus, and again each time it says that a
// listener came or went. Until it has answered, when it does not answer in a
// short time, and if the bridge's connection cannot be found, everyone is
// taken to listen: a notice too many costs little, a notice missed may leave
// a listener behind. A reply of another shape than a list of listeners lists
// nobody.

#include <QAccessible>
#include <QObject>
#include <string_view>

class QCoreApplication;
class QDBusMessage;
class QDBusError;

class NameChangeListeners : public QObject, public QAccessible::ActivationObserver {
  Q_OBJECT
 public:
  // The application object's watch, made on first use; it goes with the
  // application object.
  static NameChangeListeners& Of(QCoreApplication& application);
  ~NameChangeListeners() override;

  // Whether anyone listens, kept current: a flag to read for every byte, with
  // no call on the bus or to the toolkit.
  const bool& Any() const { return listening_; }

  // True when a listener registered for this event (as the registry writes
  // it, "Object:PropertyChange:AccessibleName", or as a listener asks for it,
  // "object:property-change:accessible-name") hears a change of a name.
  static bool HearsNameChanges(std::string_view event);

  void accessibilityActiveChanged(bool active) override;

 private slots:
  void ListenersChanged();
  void Listed(const QDBusMessage& reply);
  void NotListed(const QDBusError& error);

 private:
  explicit NameChangeListeners(QCoreApplication& application);
  void Watch();
  void AskRegistry();
  void Listening(bool any);

  bool active_ = false;  // the toolkit's bridge
  bool watching_ = false;
  bool asking_ = false;
  bool askAgain_ = false;   // the listeners changed while the registry was asked
  bool any_ = true;         // as the registry said
  bool listening_ = false;  // active_ and any_
};
