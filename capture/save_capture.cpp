/*
 * Defines a click handler of TForm1 that does nothing.
 */
#include "app/main_window.h"
#include "capture/capture_store.h"

void TForm1::Button2Click(TObject*) {}
