// Of the accessibility bridge's messages, exactly those that tell a user
// nothing stay off standard error; the rest, of that category and others,
// reach the handler that was there before.

#include "platform/forms/bridge_warnings.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace {

QStringList passed;

void Record(QtMsgType, const QMessageLogContext& context, const QString& message) {
  passed.append(QString::fromLatin1(context.category ? context.category : "") + QLatin1String(": ") + message);
}

Q_LOGGING_CATEGORY(bridge, "qt.accessibility.atspi")
Q_LOGGING_CATEGORY(other, "qt.accessibility.other")

}  // namespace

TEST(BridgeWarnings, OnlyTheMeaninglessWarningsAreKeptQuiet) {
  const QtMessageHandler before = qInstallMessageHandler(Record);
  InstallBridgeWarningFilter();
  InstallBridgeWarningFilter();  // a second time changes nothing
  passed.clear();

  // As the bridge words them.
  qCWarning(bridge) << "Could not find accessible on path:"
                    << QStringLiteral("/org/a11y/atspi/accessible/2147483680");
  qCWarning(bridge) << "WARNING Qt AtSpiAdaptor: Accessible invalid: "
                    << QStringLiteral("QAccessibleInterface(invalid)")
                    << QStringLiteral("/org/a11y/atspi/accessible/2147483705");
  qCWarning(bridge) << "Accessible invalid:" << QStringLiteral("QAccessibleInterface(invalid)")
                    << QStringLiteral("/org/a11y/atspi/accessible/2147483730");
  qCWarning(bridge) << "Subscription string not handled:" << QStringLiteral("Window:Destroy:");
  EXPECT_EQ(passed, QStringList());

  qCWarning(bridge) << "Subscription string not handled:" << QStringLiteral("Object:Other:");
  qCWarning(bridge) << "Received text event for invalid interface.";
  qCWarning(other) << "Could not find accessible on path:" << QStringLiteral("/org/a11y/atspi/accessible/1");
  qWarning() << "WARNING Qt AtSpiAdaptor: Accessible invalid: " << QStringLiteral("/y");
  qWarning() << "Could not find accessible on path:" << QStringLiteral("/x");
  EXPECT_EQ(passed,
            (QStringList{
                QStringLiteral("qt.accessibility.atspi: Subscription string not handled: \"Object:Other:\""),
                QStringLiteral("qt.accessibility.atspi: Received text event for invalid interface."),
                QStringLiteral("qt.accessibility.other: Could not find accessible on path: "
                               "\"/org/a11y/atspi/accessible/1\""),
                QStringLiteral("default: WARNING Qt AtSpiAdaptor: Accessible invalid:  \"/y\""),
                QStringLiteral("default: Could not find accessible on path: \"/x\""),
            }));
  qInstallMessageHandler(before);
}
