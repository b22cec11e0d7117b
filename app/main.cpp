/*
 * Starts the application, creates the main window in Form1 and runs it.
 */
#include "app/main_window.h"
#include "platform/forms/application.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv, PORTGRAB_DESKTOP_ID);
  Application->Initialize();
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
