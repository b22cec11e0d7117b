#include "platform/forms/error_report.h"

std::string ReportText(std::string_view message) {
  std::string text(message);
  // Compared as unsigned: the last byte of a UTF-8 character is above 0x7F.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}
