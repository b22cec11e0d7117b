#pragma once
// The standard error report: how an error that escapes an event handler is
// shown, from the handler's dispatch to the box that the user closes.

#include <functional>
#include <string>
#include <string_view>

class QDialog;

// Within a catch block: shows the current exception in the report.
void HandleException() noexcept;

// Runs an event handler as the platform dispatches it: an error that escapes
// is shown in the report and the program goes on.
template <class Handler>
void RunHandler(Handler&& handler) noexcept {
  try {
    handler();
  } catch (...) {
    HandleException();
  }
}

// The report: a modal stop box captioned with the application's title.
void ShowException(std::string_view message);

// The report's text: the error's text, with a full stop added when that text is
// not empty and its last character's code is above that of ".".
std::string ReportText(std::string_view message);

// What the report takes from the application that shows it: the title that
// captions the box and the modal loop that runs it. The application hands them
// over for as long as it exists (an empty owner: none, and nothing is shown),
// since the report lies below it: every form and button uses the report.
struct ReportOwner {
  std::string title;
  std::function<int(QDialog&)> runModal;
};
void SetReportOwner(ReportOwner owner);
