#pragma once
// The application: the toolkit's application object, the hidden application
// window that wakes the window's thread for handed-over calls, the main loop,
// the modal loops that the standard error report and the dialogs run in, and
// the end of the program.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/classes.h"
#include "platform/forms/form.h"

class QApplication;
class QDialog;
class QObject;
class ApplicationWindow;
class SessionEndSignals;

class TApplication : public TComponent {
 public:
  // desktopId names the program's desktop entry, where the desktop finds its
  // name and icon; empty for none.
  TApplication(int& argc, char** argv, std::string_view desktopId = {});
  ~TApplication() override;

  void Initialize() {}
  // Creates a form; the first one created becomes the main form. reference
  // (the form's variable, as Form1) is cleared when the form is destroyed.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    TForm& created = *form;
    forms_.push_back({std::move(form), [&reference] { reference = nullptr; }});
    created.Loaded();
    created.DoCreate();
    if (mainForm_ == nullptr) {
      mainForm_ = &created;
      created.closeEnds_ = [this] { Terminate(); };  // closing the main form ends the program
    }
  }
  // Shows the main form and runs the main loop until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }

  TForm* MainForm() const { return mainForm_; }
  const std::string& Title() const { return title_; }

  // Shows a dialog modally; its loop runs handed-over calls like the main loop.
  int RunModal(QDialog& dialog);
  // Test seam: called with every modal dialog once its loop runs, so that a
  // test can read it and answer it.
  std::function<void(QDialog&)> OnModalShown;

 private:
  static void WakeMainThread();
  static void TimersChanged();

  std::unique_ptr<QApplication> qt_;
  std::unique_ptr<ApplicationWindow> window_;
  std::unique_ptr<SessionEndSignals> sessionEnd_;
  struct CreatedForm {
    std::unique_ptr<TForm> form;
    std::function<void()> clearReference;
  };
  std::vector<CreatedForm> forms_;
  TForm* mainForm_ = nullptr;
  std::string title_;
  bool terminated_ = false;
};

// The one application object, as the platform has it.
extern TApplication* Application;
