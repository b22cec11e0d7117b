#include "app/capture_store.h"
#include "app/main_window.h"

// Takes every waiting byte, one at a time, asking the port afresh each pass,
// so that bytes arriving meanwhile are taken in the same call.
void TForm1::ComPort1RxChar(TObject*, int) {
  do {
    if (ComPort1->InputCount() > 0) {
      std::uint8_t byte;
      if (ComPort1->Read(&byte, 1) == 1) AppendCaptureByte(byte);
    }
  } while (ComPort1->InputCount() != 0);
}
