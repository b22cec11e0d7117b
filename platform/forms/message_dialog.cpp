#include "platform/forms/message_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/forms/application.h"

namespace {

// The screen the user is looking at: that of the active window, if any.
QScreen* CurrentScreen() {
  if (QWidget* active = QApplication::activeWindow()) return active->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

void ShowMessage(const std::string& text) {
  QDialog dialog;
  dialog.setWindowTitle(QString::fromStdString(Application->Title()));
  dialog.setWindowModality(Qt::ApplicationModal);

  auto* label = new QLabel(&dialog);
  label->setTextFormat(Qt::PlainText);  // shown exactly as given, "&" and "<" too
  label->setWordWrap(true);
  label->setText(QString::fromStdString(text));

  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setMinimumSize(75, 25);  // the platform's usual button
  ok->setDefault(true);        // Enter; Esc rejects, which closes the dialog just the same
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

  auto* layout = new QVBoxLayout(&dialog);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->setContentsMargins(16, 14, 16, 12);
  layout->setSpacing(14);
  layout->addWidget(label);
  layout->addWidget(ok, 0, Qt::AlignHCenter);

  if (QScreen* screen = CurrentScreen()) {
    // Lines break at half the screen's width; a shorter text keeps its own width.
    const int wrapWidth = screen->geometry().width() / 2;
    label->setFixedSize(
        label->fontMetrics().boundingRect(QRect(0, 0, wrapWidth, 0), Qt::TextWordWrap, label->text()).size());
    dialog.adjustSize();
    // Centred with its frame, which is known only once the dialog is shown:
    // placed before, so that it opens about there, and put right once it runs.
    const QRect area = screen->availableGeometry();
    const auto centre = [&dialog, area] {
      dialog.move(dialog.pos() + area.center() - dialog.frameGeometry().center());
    };
    centre();
    QTimer::singleShot(0, &dialog, centre);
  }
  Application->RunModal(dialog);
}
