#pragma once
// A form: one top-level window with its designed layout, its controls and the
// OnCreate and OnClose events.

#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/classes.h"
#include "platform/forms/control.h"

class QWidget;
class TLabel;
class FormWindow;
class FormStatus;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

struct TFont {
  std::string Name;
  int Height = 11;  // character height in pixels at 96 pixels per inch
};

class TForm : public TComponent, public ControlParent {
 public:
  TForm();
  ~TForm() override;

  // Designed outer geometry: position on the screen, size with the frame.
  void SetBounds(int left, int top, int width, int height);
  void SetCaption(const std::string& caption);
  void SetFont(const TFont& font);
  // The labels that a screen reader reads as the window's status bar, on
  // request and without leaving the focus. Nothing changes on the screen.
  void SetAccessibleStatus(const std::vector<const TLabel*>& labels);

  TNotifyEvent OnCreate;
  TCloseEvent OnClose;

  void Show();
  void Hide();
  bool Visible() const;
  // Closes the form as the user does: OnClose decides, then a main form ends
  // the application. An error in OnClose is reported and the form stays.
  void Close();

  QWidget* Handle() const override;

  // The text height the layout was designed for.
  static constexpr int DesignedTextHeight = 13;

 private:
  friend class TApplication;
  // Run by the application once the whole form is constructed.
  void Loaded();
  void DoCreate();
  void ApplyTabOrder();

  std::unique_ptr<FormWindow> window_;
  std::unique_ptr<FormStatus> status_;  // goes before the window it belongs to
  QRect bounds_;
  // What closing the main form does, handed to it by the application.
  std::function<void()> closeEnds_;
};
