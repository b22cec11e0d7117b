#include "platform/forms/save_dialog.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "platform/forms/application.h"

namespace {

// The toolkit's own file dialog, not the desktop's, so that its loop is ours
// and runs handed-over calls. No title (the standard "Save As"), no filter, no
// default extension, no start folder of its own.
class SaveFileDialog : public QFileDialog {
 public:
  SaveFileDialog() {
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);  // an existing file is simply replaced
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setSizeGripEnabled(true);
  }

 protected:
  // A name that cannot be created for its length is refused here, where the
  // user can still shorten it, rather than lost after the dialog has closed:
  // a path too long for the name buffer, or a file name longer than its
  // folder allows (which the toolkit's dialog would ignore without a word).
  // A folder is left to the dialog, which opens it.
  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && !QFileInfo(files.first()).isDir()) {
      const QFileInfo file(files.first());
      if (files.first().size() > TSaveDialog::MaxPathLength) {
        Refuse(QStringLiteral("The path is too long: it may have at most %1 characters.")
                   .arg(TSaveDialog::MaxPathLength));
        return;
      }
      const long longestName = pathconf(QFile::encodeName(file.absolutePath()).constData(), _PC_NAME_MAX);
      if (longestName >= 0 && QFile::encodeName(file.fileName()).size() > longestName) {
        Refuse(QStringLiteral("The file name is too long: it may have at most %1 bytes.").arg(longestName));
        return;
      }
    }
    QFileDialog::accept();
  }

  // The file name completer's list of matches may be open as the dialog
  // closes: it opens again when the folder's listing arrives, and a screen
  // reader that listens to the keys has the toolkit post Enter straight to
  // the name field, past the list. While a list like it is open the toolkit
  // takes no window for its active one, so the main window, given the focus
  // as the dialog goes, would never get the keyboard back. Closed first.
  void done(int result) override {
    while (QWidget* popup = QApplication::activePopupWidget()) {
      if (!popup->close()) break;
    }
    QFileDialog::done(result);
  }

 private:
  void Refuse(const QString& why) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), why, QMessageBox::Ok, this);
    Application->RunModal(box);
  }
};

// Offers the path as the nearest folder that exists and the rest of the path
// within it. Given the whole path, the toolkit would cut the name of a missing
// folder's file to a relative one, to be confirmed in some other folder.
void Offer(QFileDialog& dialog, const QString& path) {
  QString folder = QFileInfo(path).absolutePath();
  while (!QFileInfo(folder).isDir()) folder = QFileInfo(folder).absolutePath();  // "/" ends it
  dialog.setDirectory(folder);
  dialog.selectFile(QDir(folder).relativeFilePath(path));
}

}  // namespace

bool TSaveDialog::Execute() {
  SaveFileDialog dialog;
  if (!FileName.empty()) Offer(dialog, QFile::decodeName(FileName.c_str()));
  if (Application->RunModal(dialog) != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  FileName = QFile::encodeName(files.first()).toStdString();
  return true;
}
