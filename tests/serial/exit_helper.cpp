// Opens the pseudo-terminal named on the command line as the port, in which
// bytes already wait, lets the watcher hand their delivery over and then
// ends the process with exit(3) without running it: the window's thread gone,
// as when the toolkit loses its display.

#include <cstdlib>

#include "platform/serial/com_port.h"
#include "tests/support/fake_serial_system.h"
#include "tests/support/window_thread.h"

// The watcher is let go at exit but, as in the program, never joined.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FakeSerialSystem serial({argv[1]});
  ScopedSerialSystem scope(serial);
  WindowThread window;
  // As the program's window, which exit() does not destroy.
  static TComPort* const port = new TComPort;
  port->BaudRate = TBaudRate::br38400;
  port->OnRxChar = [](TObject*, int) { std::abort(); };  // the window's thread runs nothing more
  port->Open();
  if (!WindowThread::WaitForWake()) return 2;
  std::exit(3);
}
