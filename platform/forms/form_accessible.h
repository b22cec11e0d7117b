#pragma once
// What a screen reader finds of a form: a window (a frame) named by its title,
// and the form's status bar, where the form names labels for one: an object
// of the status-bar role that holds those labels, in place of them among the
// window's children. It exists for the screen reader only: the screen shows
// the labels where they are and nothing more. Screen readers read a window's
// status bar on request (Orca: Insert+KP_Enter twice), so the status is there
// to hear at any moment without leaving the focus.

#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

// Makes the toolkit read forms' windows and status bars as above; by each
// application as it starts, since the toolkit forgets its factories with its
// application object, and a process may create another one.
void InstallFormAccessibleFactory();

// The labels of a form's status bar, kept beside the form's window.
class FormStatus : public QObject {
  Q_OBJECT
 public:
  FormStatus(QWidget& window, const std::vector<QWidget*>& members);

  QWidget& Window() const { return window_; }
  const std::vector<QPointer<QWidget>>& Members() const { return members_; }
  bool Holds(const QWidget& widget) const;

  // The status bar that holds widget, or nullptr.
  static FormStatus* Holding(const QWidget& widget);
  static FormStatus* Of(const QWidget& window);

 private:
  QWidget& window_;
  std::vector<QPointer<QWidget>> members_;
};
