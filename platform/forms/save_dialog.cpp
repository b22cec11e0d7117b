#include "platform/forms/save_dialog.h"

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
  // A path too long for the name buffer is refused here, where the user can
  // still shorten it, rather than lost after the dialog has closed. A folder
  // is left to the dialog, which opens it.
  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && files.first().size() > TSaveDialog::MaxPathLength && !QFileInfo(files.first()).isDir()) {
      QMessageBox box(QMessageBox::Warning, windowTitle(),
                      QStringLiteral("The path is too long: it may have at most %1 characters.")
                          .arg(TSaveDialog::MaxPathLength),
                      QMessageBox::Ok, this);
      Application->RunModal(box);
      return;
    }
    QFileDialog::accept();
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
