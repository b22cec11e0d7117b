#pragma once
// The standard error report: how an error that escapes an event handler is shown.

#include <string>
#include <string_view>

// The report's text: the error's text, with a full stop added when that text is
// not empty and its last character's code is above that of ".".
std::string ReportText(std::string_view message);
