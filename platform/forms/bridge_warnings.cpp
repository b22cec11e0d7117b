#include "platform/forms/bridge_warnings.h"

#include <QString>
#include <QtGlobal>
#include <cstring>

namespace {

QtMessageHandler passOn = nullptr;  // the handler before ours: the toolkit's own, as a rule

bool Quiet(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtWarningMsg || context.category == nullptr) return false;
  if (std::strcmp(context.category, "qt.accessibility.atspi") != 0) return false;
  return message.startsWith(QLatin1String("Could not find accessible on path: ")) ||
         message.startsWith(QLatin1String("Accessible invalid: ")) ||
         message.startsWith(QLatin1String("WARNING Qt AtSpiAdaptor: Accessible invalid: ")) ||
         message == QLatin1String("Subscription string not handled: \"Window:Destroy:\"");
}

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!Quiet(type, context, message)) passOn(type, context, message);
}

}  // namespace

void InstallBridgeWarningFilter() {
  const QtMessageHandler previous = qInstallMessageHandler(Filter);
  if (previous != Filter) passOn = previous;  // installed once, however often asked
}
