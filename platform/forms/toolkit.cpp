#include "platform/forms/toolkit.h"

#include <signal.h>

#include <QByteArray>

#include "platform/forms/bridge_warnings.h"
#include "platform/forms/screen_reader_keys.h"
#include "platform/forms/silent_buses.h"
#include "platform/forms/standard_descriptors.h"

namespace {

// The toolkit's application, with the user's keys offered to a listening
// screen reader before anything in the program, the toolkit's bridge
// included, sees them.
class Toolkit : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    return keys_.Hold(receiver, event) || QApplication::notify(receiver, event);
  }

 private:
  ScreenReaderKeys keys_;
};

}  // namespace

// On X11 the toolkit hands a window's changed pixels to the X server through
// shared memory, and before each paint waits for the server to have read the
// last ones: an X round trip per repaint of the address, which also wakes the
// toolkit's X reader thread. Our window is small, and sending its few changed
// pixels down the connection instead costs less than that wait. The toolkit's
// only switch for it is this variable, read once as it connects to the
// display, so it is set for that moment only (the environment is as it was
// afterwards) and left alone when the user has set it.
//
// When the display dies, the next write to its connection raises SIGPIPE,
// which would kill the process on the spot: no exit(), so nothing lets go of
// the serial port's exclusive mode. Ignored, the write fails, and the toolkit
// ends the process through exit(1), as when it reads the connection's end.
// The program writes to no other pipe or socket.
std::unique_ptr<QApplication> CreateToolkit(int& argc, char** argv) {
  OpenClosedStandardDescriptors();  // before the display's connection is opened
  KeepToolkitOffSilentBuses();
  signal(SIGPIPE, SIG_IGN);
  InstallBridgeWarningFilter();
  static constexpr char NoSharedImages[] = "QT_XCB_NO_MITSHM";
  const bool ours = !qEnvironmentVariableIsSet(NoSharedImages);
  if (ours) qputenv(NoSharedImages, QByteArrayLiteral("1"));
  auto toolkit = std::make_unique<Toolkit>(argc, argv);
  if (ours) qunsetenv(NoSharedImages);
  return toolkit;
}
