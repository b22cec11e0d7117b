/*
 * Builds the window and ties its events to their handlers. The constructor only configures the
 * serial port; FormCreate opens it and FormClose closes it. In between, ComPort1RxChar stores the
 * received bytes, which updates Label2, while the buttons reset or save the capture.
 */
#include "app/main_window.h"

#include "app/capture_store.h"

TForm1* Form1 = nullptr;

// The designed layout, in pixels at 96 pixels per inch.
TForm1::TForm1() {
  Name = "Form1";
  SetBounds(211, 165, 114, 131);
  SetCaption("Portgrab");
  SetFont(TFont{"MS Sans Serif", 11});
  OnCreate = Bind(this, &TForm1::FormCreate);
  OnClose = Bind(this, &TForm1::FormClose);

  Label1 = std::make_unique<TLabel>(*this);
  Label1->Name = "Label1";
  Label1->SetBounds(16, 8, 41, 13);
  Label1->SetCaption("Address:");

  Label2 = std::make_unique<TLabel>(*this);
  Label2->Name = "Label2";
  // Right-justified text ends at 65 + 24 = 89, whatever the widths of its digits.
  Label2->Alignment = TAlignment::taRightJustify;
  Label2->SetBounds(65, 8, 24, 13);
  // The same text as AddressText(0): the global CaptureCount starts at zero, and the label is next
  // written when a byte is stored or the capture is reset.
  Label2->SetCaption("0000");
  // A screen reader's user hears "Address:" and the address on request,
  // wherever the focus is.
  SetAccessibleStatus({Label1.get(), Label2.get()});

  Button1 = std::make_unique<TButton>(*this);
  Button1->Name = "Button1";
  Button1->SetBounds(16, 32, 75, 25);
  Button1->SetCaption("Reset");
  Button1->TabOrder = 0;
  Button1->OnClick = Bind(this, &TForm1::Button1Click);

  Button2 = std::make_unique<TButton>(*this);
  Button2->Name = "Button2";
  Button2->SetBounds(16, 72, 75, 25);
  Button2->SetCaption("Save");
  Button2->TabOrder = 1;
  Button2->OnClick = Bind(this, &TForm1::Button2Click);

  ComPort1 = std::make_unique<TComPort>();
  ComPort1->Name = "ComPort1";
  ComPort1->Port = "COM1";
  ComPort1->BaudRate = TBaudRate::br38400;
  ComPort1->OnRxChar = Bind(this, &TForm1::ComPort1RxChar);

  SaveDialog1 = std::make_unique<TSaveDialog>();
  SaveDialog1->Name = "SaveDialog1";
}

void TForm1::Button1Click(TObject*) { ResetCapture(); }

void TForm1::FormCreate(TObject*) { ComPort1->Open(); }

void TForm1::FormClose(TObject*, TCloseAction&) { ComPort1->Close(); }
