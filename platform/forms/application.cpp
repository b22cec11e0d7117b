#include "platform/forms/application.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "platform/base/thread.h"
#include "platform/forms/application_title.h"
#include "platform/forms/application_window.h"
#include "platform/forms/error_report.h"
#include "platform/forms/form_accessible.h"
#include "platform/forms/label_accessible.h"
#include "platform/forms/session_end.h"
#include "platform/forms/toolkit.h"

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv, std::string_view desktopId)
    : qt_(CreateToolkit(argc, argv)), window_(std::make_unique<ApplicationWindow>()) {
  Application = this;
  // Once the toolkit's application object is there, and before any window.
  InstallFormAccessibleFactory();
  InstallLabelAccessibleFactory();
  QApplication::setQuitOnLastWindowClosed(false);  // the main form ends the program
  title_ = ApplicationTitleFromPath(QCoreApplication::applicationFilePath().toStdString());
  QApplication::setDesktopFileName(QString::fromUtf8(QByteArrayView(desktopId)));  // the Wayland app id
  sessionEnd_ = std::make_unique<SessionEndSignals>([this] { Terminate(); });
  SetWakeMainThread(&TApplication::WakeMainThread);
  SetTimersChanged(&TApplication::TimersChanged);
  SetReportOwner({title_, [this](QDialog& dialog) { return RunModal(dialog); }});
}

TApplication::~TApplication() {
  // Forms first, newest first: their components may still hand calls over.
  while (!forms_.empty()) {
    forms_.back().form.reset();
    forms_.back().clearReference();
    forms_.pop_back();
  }
  mainForm_ = nullptr;
  SetReportOwner({});
  SetWakeMainThread(nullptr);
  SetTimersChanged(nullptr);
  sessionEnd_.reset();
  window_.reset();
  qt_.reset();
  Application = nullptr;
}

void TApplication::WakeMainThread() {
  if (Application != nullptr) Application->window_->PostWakeUp();
}

void TApplication::TimersChanged() {
  if (Application != nullptr) Application->window_->TimersChanged();
}

void TApplication::Run() {
  if (terminated_) return;  // ended before the loop began: nothing to show
  if (mainForm_ != nullptr) mainForm_->Show();
  QApplication::exec();
}

void TApplication::Terminate() {
  terminated_ = true;
  // Ends the main loop and every modal loop in it without closing a window:
  // quit() would first close them all, running OnClose even on a session end,
  // and give up when a window stays open.
  QCoreApplication::exit(0);
}

int TApplication::RunModal(QDialog& dialog) {
  if (terminated_) return QDialog::Rejected;  // the program is ending: ask nothing more
  if (OnModalShown) {
    QTimer::singleShot(0, &dialog, [this, &dialog] {
      if (OnModalShown) OnModalShown(dialog);
    });
  }
  return dialog.exec();
}
