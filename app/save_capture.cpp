#include "app/save_capture.h"

#include "app/capture_store.h"
#include "app/main_window.h"
#include "platform/fileio/output_file.h"
#include "platform/forms/message_dialog.h"

bool SaveCapture(const std::string& FileName) {
  std::optional<OutputFile> file = OutputFile::CreateAlways(FileName);
  if (!file) return false;
  // The count is read only now, once the dialog has closed and the file exists,
  // so that bytes that arrived behind the dialog are in the file. Nothing runs
  // a delivery from here to the end of the write: count and bytes belong together.
  file->Write(CaptureBuffer, CaptureCount);
  file->Close();
  return true;
}

// A failed write or close leaves as EInOutError, for the standard error report.
void TForm1::Button2Click(TObject*) {
  if (!SaveDialog1->Execute()) return;
  if (!SaveCapture(SaveDialog1->FileName)) ShowMessage("Can't create outputfile!");
}
