// Opens the pseudo-terminal named on the command line as the port, lets the
// watcher hand a call over and then ends the process with exit(3) without
// running it: the window's thread gone, as when the toolkit loses its
// display. The call is a delivery for bytes already waiting; or, given
// "hang-up" and the number of an inherited descriptor of the pty's master
// (the test's own copy closed meanwhile), the helper closes that once the
// port is open, and the call is the release of a device that has gone.

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/serial/com_port.h"
#include "tests/support/fake_serial_system.h"
#include "tests/support/window_thread.h"

// The watcher is let go at exit but, as in the program, never joined.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }

int main(int argc, char** argv) {
  const bool hangUp = argc == 4 && std::strcmp(argv[2], "hang-up") == 0;
  if (argc != 2 && !hangUp) return 2;
  FakeSerialSystem serial({argv[1]});
  ScopedSerialSystem scope(serial);
  WindowThread window;
  // As the program's window, which exit() does not destroy.
  static TComPort* const port = new TComPort;
  port->BaudRate = TBaudRate::br38400;
  port->OnRxChar = [](TObject*, int) { std::abort(); };  // the window's thread runs nothing more
  port->Open();
  int master = -1;
  if (hangUp && std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), master).ec == std::errc()) close(master);
  if (!WindowThread::WaitForWake()) return 2;
  std::exit(3);
}
