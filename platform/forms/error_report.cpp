#include "platform/forms/error_report.h"

#include <QMessageBox>
#include <exception>
#include <utility>

namespace {

ReportOwner owner;

}  // namespace

void SetReportOwner(ReportOwner reportOwner) { owner = std::move(reportOwner); }

void HandleException() noexcept {
  try {
    throw;
  } catch (const std::exception& error) {
    ShowException(error.what());
  } catch (...) {
    ShowException("Unknown exception");
  }
}

void ShowException(std::string_view message) {
  if (!owner.runModal) return;  // no application: nothing to show it in
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(owner.title),
                  QString::fromStdString(ReportText(message)), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);             // the error's text exactly, "<" and "&" too
  box.setWindowModality(Qt::ApplicationModal);  // every other window is disabled meanwhile
  owner.runModal(box);
}

std::string ReportText(std::string_view message) {
  std::string text(message);
  // Compared as unsigned: the last byte of a UTF-8 character is above 0x7F.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}
