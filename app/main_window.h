#pragma once
// The main window: "Address:" with the capture address, "Reset" and "Save",
// the serial port and the save dialog. Its handlers are all of the program's
// own logic; the receive loop and saving live beside the capture store.

#include <memory>

#include "platform/forms/button.h"
#include "platform/forms/form.h"
#include "platform/forms/label.h"
#include "platform/forms/save_dialog.h"
#include "platform/serial/com_port.h"

class TForm1 : public TForm {
 public:
  TForm1();

  // Components, in the order they are created; destroyed in reverse, so the
  // port is closed while the labels still exist.
  std::unique_ptr<TLabel> Label1;
  std::unique_ptr<TLabel> Label2;
  std::unique_ptr<TButton> Button1;
  std::unique_ptr<TButton> Button2;
  std::unique_ptr<TComPort> ComPort1;
  std::unique_ptr<TSaveDialog> SaveDialog1;

  void Button1Click(TObject* Sender);
  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void ComPort1RxChar(TObject* Sender, int Count);
  void Button2Click(TObject* Sender);
};

extern TForm1* Form1;
