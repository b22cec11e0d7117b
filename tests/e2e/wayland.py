"""Wayland desktops for the end-to-end tests: weston on its headless back end,
or GNOME's compositor mutter on its own, with the program as a native Wayland
client or through Xwayland.

    Session(program, desktop=WaylandDesktop)    # native, no X server at all
    Session(program, desktop=XwaylandDesktop)   # weston with Xwayland; X11 tools work
    Session(program, desktop=functools.partial(XwaylandDesktop, compositor=Mutter))

Both pass the environment of a Wayland session (WAYLAND_DISPLAY and
XDG_SESSION_TYPE=wayland, with Xwayland also DISPLAY), so the toolkit picks
its platform as it does on a user's desktop. Headless weston has no input
devices: the tests work the program through the accessibility bus, as a
screen reader's user does, and close windows with the compositor's request.
"""

import ctypes
import glob
import os
import re
import subprocess
import tempfile

from atspi import SessionBus
from processes import ManagedProcess, wait_until
from wayland_watch import WaylandWatch
from x11 import Display

SCREEN_SIZE = (1024, 768)
_COMPOSITOR_SOCKET = "compositor"
_CLIENT_SOCKET = "wayland-portgrab"


class Weston:
    """weston --backend=headless-backend.so; its socket in XDG_RUNTIME_DIR."""

    def __init__(self, env, xwayland=False):
        self.env = env
        self.xwayland = xwayland
        self.x_display = None  # ":N" once Xwayland listens
        self._process = None
        self._log = os.path.join(env["XDG_RUNTIME_DIR"], "weston.log")

    def __enter__(self):
        args = ["weston", "--backend=headless-backend.so", f"--socket={_COMPOSITOR_SOCKET}",
                "--no-config", "--idle-time=0", "--use-pixman", "--debug",
                f"--width={SCREEN_SIZE[0]}", f"--height={SCREEN_SIZE[1]}", f"--log={self._log}"]
        if self.xwayland:
            args.append("--xwayland")
        self._process = ManagedProcess(args, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            socket = os.path.join(self.env["XDG_RUNTIME_DIR"], _COMPOSITOR_SOCKET)
            wait_until(lambda: self._running() and os.path.exists(socket), 30, "weston's socket")
            if self.xwayland:
                self.x_display = wait_until(self._x_display, 30, "Xwayland's display")
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self._process:
            self._process.__exit__(*exc)

    def _running(self):
        if not self._process.running():
            raise AssertionError(f"weston exited; its log: {self.log()}")
        return True

    def _x_display(self):
        self._running()
        match = re.search(r"xserver listening on display (:\d+)", self.log())
        return match and match.group(1)

    def log(self):
        try:
            with open(self._log, encoding="utf-8", errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    # weston's window manager takes no _NET_CLOSE_WINDOW; its close button
    # sends the client WM_DELETE_WINDOW.
    closes_by_delete_window = True

    def screenshot(self, path):
        """The whole output as a PNG (weston's screenshooter, allowed by --debug)."""
        # In a folder of its own: the screenshooter names its file by the
        # second, and tests that run side by side take theirs at once.
        with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(path))) as folder:
            subprocess.run(["weston-screenshooter"], env=dict(self.env, WAYLAND_DISPLAY=_COMPOSITOR_SOCKET),
                           cwd=folder, check=True, capture_output=True, timeout=30)
            [taken] = [name for name in os.listdir(folder) if name.startswith("wayland-screenshot")]
            os.replace(os.path.join(folder, taken), path)


class Mutter:
    """mutter --headless with a virtual monitor: GNOME's compositor and window
    manager (gnome-shell is mutter with a shell), on a session bus of its own,
    which it needs for its services. Its Xwayland asks clients for the key in
    the file that XAUTHORITY names."""

    closes_by_delete_window = False

    def __init__(self, env, xwayland=False):
        self.env = dict(env)
        self.xwayland = xwayland
        self.x_display = None
        self._folder = os.path.join(env["XDG_RUNTIME_DIR"], "mutter-session")
        self._bus = None
        self._process = None
        self._log = os.path.join(env["XDG_RUNTIME_DIR"], "mutter.log")

    def __enter__(self):
        os.makedirs(self._folder, exist_ok=True)
        try:
            self._bus = SessionBus(self.env, self._folder).__enter__()
            args = ["mutter", "--headless", "--wayland", f"--wayland-display={_COMPOSITOR_SOCKET}",
                    "--virtual-monitor", "%dx%d" % SCREEN_SIZE]
            if not self.xwayland:
                args.append("--no-x11")
            with open(self._log, "w") as log:
                self._process = ManagedProcess(args, env=dict(self.env, DBUS_SESSION_BUS_ADDRESS=self._bus.address),
                                               stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            socket = os.path.join(self.env["XDG_RUNTIME_DIR"], _COMPOSITOR_SOCKET)
            wait_until(lambda: self._running() and os.path.exists(socket), 30, "mutter's socket")
            if self.xwayland:
                self.x_display = wait_until(self._x_display, 30, "Xwayland's display")
                [key] = glob.glob(os.path.join(self.env["XDG_RUNTIME_DIR"], ".mutter-Xwaylandauth.*"))
                self.env["XAUTHORITY"] = key
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for part in (self._process, self._bus):
            if part:
                part.__exit__(*exc)

    def _running(self):
        if not self._process.running():
            raise AssertionError(f"mutter exited; its log: {self.log()}")
        return True

    def _x_display(self):
        self._running()
        match = re.search(r"Using public X11 display (:\d+)", self.log())
        return match and match.group(1)

    def log(self):
        with open(self._log, encoding="utf-8", errors="replace") as log:
            return log.read()

    screenshot = None  # mutter alone has no way to photograph its output


def _session_env(env):
    env = dict(env, XDG_SESSION_TYPE="wayland")
    env.pop("DISPLAY", None)
    return env


def wayland_platform_plugins():
    """Qt's Wayland platform plugins as installed by qt6-wayland (none without it)."""
    listed = subprocess.run(["dpkg-query", "--listfiles", "qt6-wayland"], capture_output=True,
                            text=True).stdout.split()
    return [path for path in listed if "/plugins/platforms/" in path and path.endswith(".so")]


class WaylandDesktop:
    """weston, with Xwayland or without; the program connects through a
    WaylandWatch, which tells what it asked of its windows."""

    def __init__(self, env, xwayland=False, compositor=Weston, **_options):
        self.base_env = env
        self.xwayland = xwayland
        self.compositor = compositor
        self.env = None
        self.watch = None
        self.server = None

    def __enter__(self):
        self.server = self.compositor(_session_env(self.base_env), xwayland=self.xwayland).__enter__()
        try:
            self.watch = WaylandWatch(self.base_env["XDG_RUNTIME_DIR"], _CLIENT_SOCKET,
                                      _COMPOSITOR_SOCKET).__enter__()
        except BaseException:
            self.server.__exit__(None, None, None)
            raise
        self.env = dict(self.server.env, WAYLAND_DISPLAY=_CLIENT_SOCKET)
        if self.xwayland:
            self.env["DISPLAY"] = self.server.x_display
        return self

    def __exit__(self, *exc):
        for part in (self.watch, self.server):
            if part:
                part.__exit__(*exc)

    def wait_window(self, title, pid=None, timeout=30):
        """The window titled so once the client has shown it with a size (the
        program's: the watch sees only the program's connection, so the pid
        has nothing to add)."""
        def shown():
            found = [window for window in self.watch.toplevels
                     if window.title == title and not window.destroyed and window.geometry]
            return found[0] if len(found) == 1 else None
        return self.watch.wait(shown, timeout, f"a window titled {title!r}")

    def wait_gone(self, window, timeout=30):
        self.watch.wait(lambda: window.destroyed, timeout, f"{window} to go")

    def windows(self):
        return [window for window in self.watch.toplevels if not window.destroyed]

    def close_request(self, window):
        self.watch.close(window)

    def screenshot(self, path):
        """The output, where the compositor can photograph it (mutter alone cannot)."""
        if self.server.screenshot is not None:
            self.server.screenshot(path)


class XwaylandDesktop(Display):
    """weston (or mutter) with Xwayland: an X display like Xvfb's, with the
    compositor's X window manager instead of openbox."""

    def __init__(self, env, dpi=96, compositor=Weston, **_options):
        super().__init__(dpi=dpi, env=env)
        self.compositor = compositor
        self.server = None

    def __enter__(self):
        self.server = self.compositor(_session_env(self.base_env), xwayland=True).__enter__()
        self.name = self.server.x_display
        self.env = dict(self.server.env, DISPLAY=self.name, WAYLAND_DISPLAY=_COMPOSITOR_SOCKET)
        try:
            # As the desktop's settings daemon tells X clients the pixel density.
            self.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                      "RESOURCE_MANAGER", f"Xft.dpi:\t{self.dpi}\n"])
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.server:
            self.server.__exit__(*exc)

    def frame_extents(self, window):
        # weston's window manager draws frames but does not announce their size.
        if "_NET_FRAME_EXTENTS" not in self.run(["xprop", "-root", "_NET_SUPPORTED"], check=False):
            return (0, 0, 0, 0)
        return super().frame_extents(window)

    def close_request(self, window):
        if not self.server.closes_by_delete_window:
            return super().close_request(window)
        # As weston's close button does.
        _send_delete_window(self.name, window)

    def screenshot(self, path, rect=None):
        # The whole output, as the compositor shows it (Xwayland's root window
        # shows nothing); where it cannot, window_screenshot() is left.
        self.server.screenshot(path)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client_message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _send_delete_window(display_name, window):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_Event)]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display_name.encode())
    if not connection:
        raise RuntimeError(f"cannot open X display {display_name}")
    try:
        event = _Event()
        message = event.client_message
        message.type = 33  # ClientMessage
        message.window = window
        message.message_type = xlib.XInternAtom(connection, b"WM_PROTOCOLS", False)
        message.format = 32
        message.data[0] = xlib.XInternAtom(connection, b"WM_DELETE_WINDOW", False)
        message.data[1] = 0  # CurrentTime
        xlib.XSendEvent(connection, window, False, 0, ctypes.byref(event))
        xlib.XSync(connection, False)
    finally:
        xlib.XCloseDisplay(connection)
