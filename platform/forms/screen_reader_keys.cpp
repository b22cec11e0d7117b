#include "platform/forms/screen_reader_keys.h"

#include <xcb/xproto.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <utility>

namespace {

// The bridge's connection to the accessibility bus, by the name it gives it.
constexpr QLatin1String BridgeConnection("a11y");

// The registry's kinds of key event and modifier bits.
enum KeyEventType : unsigned { KeyPressed = 0, KeyReleased = 1 };
enum ModifierBit { Shift = 0, ShiftLock = 1, Control = 2, Alt = 3, Meta = 4 };

// The names a screen reader knows keys without text by, as the toolkit's
// bridge gives them; a key with text goes by its text.
QString KeyName(const QKeyEvent& key) {
  const bool keypad = key.modifiers() & Qt::KeypadModifier;
  switch (key.key()) {
    case Qt::Key_Tab:
      return QStringLiteral("Tab");
    case Qt::Key_Backtab:
      return QStringLiteral("Backtab");
    case Qt::Key_Control:
      return QStringLiteral("Control_L");
    case Qt::Key_Left:
      return keypad ? QStringLiteral("KP_Left") : QStringLiteral("Left");
    case Qt::Key_Right:
      return keypad ? QStringLiteral("KP_Right") : QStringLiteral("Right");
    case Qt::Key_Up:
      return keypad ? QStringLiteral("KP_Up") : QStringLiteral("Up");
    case Qt::Key_Down:
      return keypad ? QStringLiteral("KP_Down") : QStringLiteral("Down");
    case Qt::Key_Enter:
    case Qt::Key_Return:
      return QStringLiteral("Return");
    case Qt::Key_Backspace:
      return QStringLiteral("BackSpace");
    case Qt::Key_Delete:
      return QStringLiteral("Delete");
    case Qt::Key_PageUp:
      return keypad ? QStringLiteral("KP_Page_Up") : QStringLiteral("Page_Up");
    case Qt::Key_PageDown:
      return keypad ? QStringLiteral("KP_Page_Down") : QStringLiteral("Page_Down");
    case Qt::Key_Home:
      return keypad ? QStringLiteral("KP_Home") : QStringLiteral("Home");
    case Qt::Key_End:
      return keypad ? QStringLiteral("KP_End") : QStringLiteral("End");
    case Qt::Key_Clear:
      if (keypad) return QStringLiteral("KP_Begin");
      break;
    case Qt::Key_Escape:
      return QStringLiteral("Escape");
    case Qt::Key_Space:
      return QStringLiteral("space");
    case Qt::Key_CapsLock:
      return QStringLiteral("Caps_Lock");
    case Qt::Key_NumLock:
      return QStringLiteral("Num_Lock");
    case Qt::Key_Insert:
      return QStringLiteral("Insert");
    default:
      break;
  }
  return key.text();
}

int Modifiers(const QKeyEvent& key) {
  int bits = 0;
  const auto held = [&key](Qt::KeyboardModifier modifier, int itsKey) {
    return (key.modifiers() & modifier) && key.key() != itsKey;  // a modifier's own key does not count
  };
  if (held(Qt::ShiftModifier, Qt::Key_Shift)) bits |= 1 << Shift;
  if (QGuiApplication::platformName().startsWith(QLatin1String("xcb")) &&
      (key.nativeModifiers() & XCB_MOD_MASK_LOCK))
    bits |= 1 << ShiftLock;
  if (held(Qt::ControlModifier, Qt::Key_Control)) bits |= 1 << Control;
  if (held(Qt::AltModifier, Qt::Key_Alt)) bits |= 1 << Alt;
  if (held(Qt::MetaModifier, Qt::Key_Meta)) bits |= 1 << Meta;
  return bits;
}

QDBusMessage Question(const QKeyEvent& key) {
  QDBusMessage question = QDBusMessage::createMethodCall(
      QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry/deviceeventcontroller"),
      QStringLiteral("org.a11y.atspi.DeviceEventController"), QStringLiteral("NotifyListenersSync"));
  const QString name = KeyName(key);
  QDBusArgument event;
  event.beginStructure();
  event << static_cast<unsigned>(key.type() == QEvent::KeyPress ? KeyPressed : KeyReleased)
        << static_cast<int>(key.nativeVirtualKey()) << static_cast<int>(key.nativeScanCode()) << Modifiers(key)
        << static_cast<int>(QDateTime::currentMSecsSinceEpoch()) << name << !name.isEmpty();
  event.endStructure();
  question.setArguments({QVariant::fromValue(event)});
  return question;
}

}  // namespace

bool ScreenReaderKeys::Hold(QObject* receiver, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  if (!event->spontaneous() || !QAccessible::isActive()) return false;
  QDBusConnection bus(BridgeConnection);
  if (!bus.isConnected()) return false;
  const auto& key = *static_cast<QKeyEvent*>(event);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(Question(key), timeoutMs_), this);
  auto& held = *held_.emplace_back(std::make_unique<Held>(
      Held{receiver, std::make_unique<QKeyEvent>(key.type(), key.key(), key.modifiers(), key.nativeScanCode(),
                                                 key.nativeVirtualKey(), key.nativeModifiers(), key.text(),
                                                 key.isAutoRepeat(), key.count(), key.device())}));
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, &held](QDBusPendingCallWatcher* answer) {
    const QDBusPendingReply<bool> reply = *answer;
    if (reply.isError() && reply.error().type() == QDBusError::NoReply) {
      timeoutMs_ = StuckTimeoutMs;
    } else if (!reply.isError()) {
      timeoutMs_ = KeyTimeoutMs;
    }
    held.answered = true;
    held.taken = !reply.isError() && reply.value();  // no answer: the key is the program's
    answer->deleteLater();
    Release();
  });
  return true;
}

void ScreenReaderKeys::Release() {
  while (!held_.empty() && held_.front()->answered) {
    Held& first = *held_.front();
    // Posted, the key is no longer the window system's: neither we nor the
    // toolkit's bridge hold it again.
    if (!first.taken && first.receiver) QCoreApplication::postEvent(first.receiver, first.key.release());
    held_.pop_front();
  }
}
