"""End-to-end harness: the real program on a private desktop, fed by a pty.

    with Session("build/portgrab") as session, session.running() as window:
        session.send_and_wait(b"abc")      # the address shows 0003
        ...                                # what the test is about

A Session owns everything it starts (X server, window manager, session and
accessibility buses, pty, program, scratch folder) and ends all of it when
the block ends, whatever happened inside. `running()` starts the program and
waits for its main window; when its block has run, it closes the window as a
user does and checks that the program exits with 0. A test that needs more
than that uses the steps themselves: start(), main_window(), close().
"""

import contextlib
import os
import signal
import tempfile

from atspi import AccessibleApps, SessionBus
from processes import Timeout, become_subreaper, end_processes, processes_of, wait_until
from pty_port import PtyPort
from sandbox import SandboxedProgram
from x11 import Display, Rect

__all__ = ["Session", "Rect", "Timeout", "wait_until", "MAIN_TITLE", "APPLICATION_TITLE",
           "CAPTURE_SIZE", "close_request", "alt_f4", "ended_by_signal"]

MAIN_TITLE = "Portgrab"
# The application title comes from the executable's name.
APPLICATION_TITLE = "portgrab"
CAPTURE_SIZE = 65536  # bytes; the address stops at 10000


# The ways a user or the session ends the program, for Session.close().

def close_request(session, window):
    """The window manager's close request, as the title bar's close box sends."""
    session.display.close_request(window)


def alt_f4(session, window):
    session.display.key(window, "alt+F4")


def ended_by_signal(number):
    """The session's end: a signal to the program (SIGTERM, SIGINT, SIGHUP)."""
    return lambda session, _window: session.terminate(number)

# What the desktop may have set that would change how the program runs here.
_FOREIGN_ENV = ("QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI",
                "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                "XAUTHORITY", "SESSION_MANAGER", "XDG_SESSION_TYPE", "QT_ACCESSIBILITY",
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON")


class Session:
    """A private desktop for one run of the program.

    program: path of the executable (a build's or an installed one).
    port: True to offer a pty as the first serial port, False for no port.
    dpi: the desktop's pixel density (Xft.dpi); scale: QT_SCALE_FACTOR.
    desktop: the display's class: Xvfb with openbox, or one of wayland.py.
    """

    def __init__(self, program, port=True, dpi=96, scale=None, accessibility=True, desktop=Display):
        self.program_path = program
        self.with_port = port
        self.dpi = dpi
        self.scale = scale
        self.accessibility = accessibility
        self.desktop = desktop
        self.folder = None
        self.display = None
        self.bus = None
        self.port = None
        self.app = None
        self._a11y = None
        self._label = None
        self._open = []
        self._tempdir = None

    # Setting up and tearing down ------------------------------------------

    def __enter__(self):
        become_subreaper()
        self._tempdir = tempfile.TemporaryDirectory(prefix="portgrab-e2e-")
        self.folder = self._tempdir.name
        try:
            env = self._base_env()
            self.display = self._enter(self.desktop(dpi=self.dpi, env=env))
            # Every desktop has a session bus; without one the toolkit's D-Bus
            # library takes another path, which is not the one users run.
            self.bus = self._enter(SessionBus(self.display.env, self.folder))
            if self.with_port:
                self.port = self._enter(PtyPort())
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        helpers = processes_of(self.folder) if self.folder else set()
        if self.app:
            self.app.__exit__(None, None, None)
        while self._open:
            self._open.pop().__exit__(None, None, None)
        end_processes(helpers | (processes_of(self.folder) if self.folder else set()))
        if self._tempdir:
            self._tempdir.cleanup()
            self._tempdir = None

    def _enter(self, resource):
        entered = resource.__enter__()
        self._open.append(resource)
        return entered

    def _base_env(self):
        env = {key: value for key, value in os.environ.items() if key not in _FOREIGN_ENV}
        # A home of our own: nothing read from or written to the user's.
        home = os.path.join(self.folder, "home")
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_RUNTIME_DIR=runtime, GSETTINGS_BACKEND="memory",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        return env

    # The program ----------------------------------------------------------

    def program_env(self, extra=None):
        env = dict(self.display.env)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        if self.accessibility:
            # Qt publishes its tree only when an assistive tool asks for it;
            # this stands for the screen reader that would.
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        if self.scale is not None:
            env["QT_SCALE_FACTOR"] = str(self.scale)
        env.update(extra or {})
        return env

    def start(self, env=None, stdout=None, stderr=None, hidden=()):
        """Starts the program; returns it (pid, wait(timeout), signal(n)).
        hidden: files the program does not see (see sandbox.py)."""
        assert self.app is None, "one program per session"
        self.app = SandboxedProgram(self.program_path, self.folder,
                                    port_path=self.port.slave_path if self.port else None,
                                    env=self.program_env(env), stdout=stdout, stderr=stderr,
                                    cwd=self.display.env["HOME"], hidden=hidden)
        return self.app

    def wait_exit(self, timeout=30):
        return self.app.wait(timeout)

    def close(self, window, how=close_request):
        """Ends the program the way `how` does (the window manager's close
        request unless told) and waits for it to exit with 0."""
        how(self, window)
        code = self.wait_exit()
        if code != 0:
            raise AssertionError(f"the program exited with {code}, not 0")

    @contextlib.contextmanager
    def running(self, close=close_request, **start_options):
        """The program started (with start()'s options) and its main window
        shown; yields the window. When the block has run, close(window, close)."""
        self.start(**start_options)
        window = self.main_window()
        yield window
        self.close(window, close)

    def terminate(self, number=signal.SIGTERM):
        self.app.signal(number)

    def next_program(self):
        """Once the program has exited, lets the session start another one on
        the same desktop, as a screen reader stays while programs come and go."""
        assert self.app is None or not self.app.running(), "the program still runs"
        if self.app:
            self.app.__exit__(None, None, None)
        self.app = self._a11y = self._label = None

    # Windows of the program ----------------------------------------------

    def main_window(self, timeout=30):
        return self.display.wait_window(title=MAIN_TITLE, pid=self.app.pid, timeout=timeout)

    def windows(self, title=None):
        return self.display.windows(title=title, pid=self.app.pid)

    def click_button(self, window, name):
        """Clicks the window's push button of that name with the pointer, as a user does."""
        [button] = self.accessible().find(role="push button", name=name)
        rect = Rect(*button.extents())
        self.display.activate(window)
        self.display.click(rect.x + rect.width // 2, rect.y + rect.height // 2)

    # What the program shows -----------------------------------------------

    def accessible(self, timeout=30):
        """The program's root node on the accessibility bus."""
        if self._a11y is None:
            self._a11y = AccessibleApps(self.bus).application(self.app.pid, timeout)
        return self._a11y

    def accessible_on(self, address, bus_name):
        """Reads the program on another accessibility bus than the session's,
        on the connection it registered from (a stand-in registry knows it)."""
        self._a11y = AccessibleApps(self.bus, address).root(bus_name)
        self._label = None

    def address_label(self):
        """The label beside "Address:", found as a screen reader would."""
        if self._label is None:
            def find():
                for frame in self.accessible().find(name=MAIN_TITLE):
                    labels = [node for node in frame.walk() if node.role == "label"]
                    names = [node.name for node in labels]
                    if "Address:" in names:
                        return labels[names.index("Address:") + 1]
                return None
            self._label = wait_until(find, 30, "the address label on the accessibility bus", 0.2)
        return self._label

    def address_text(self):
        return self.address_label().name

    def send_and_wait(self, data, timeout=30):
        """The device sends data; returns once the address has counted all of
        it (as far as the capture has room)."""
        counted = int(self.address_text(), 16)
        self.port.send(data)
        self.wait_address("%04X" % min(counted + len(data), CAPTURE_SIZE), timeout)

    def wait_address(self, text, timeout=30):
        """Waits until the address shown is `text`; fails showing the last one seen."""
        seen = []

        def shown():
            seen.append(self.address_text())
            return seen[-1] == text
        try:
            wait_until(shown, timeout, f"the address {text!r}", 0.05)
        except Timeout as error:
            raise Timeout(f"{error}; last shown: {seen[-1]!r}") from None

    def address_row(self, window):
        """The strip of the window that holds "Address:" and the address."""
        client = self.display.client_geometry(window)
        label = Rect(*self.address_label().extents())
        return Rect(client.x, label.y, client.width, label.height)

    def wait_pixels(self, rect, expected, timeout=10):
        """Waits until the screen shows exactly these pixels in rect (repaints lag)."""
        wait_until(lambda: self.display.pixels(rect) == expected, timeout,
                   f"the picture of {rect} to come back")
