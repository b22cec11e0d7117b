/*
 * Cuts the title out of the path by text alone: "/opt/TOOL.v2.bin" gives "Tool", and ".tool" gives
 * an empty title.
 */
#include "platform/forms/application_title.h"

#include <QString>

std::string ApplicationTitleFromPath(const std::string& path) {
  QString name = QString::fromStdString(path);
  name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name.toStdString();
}
