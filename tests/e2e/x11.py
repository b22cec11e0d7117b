"""A private X display with a window manager, and what a user does on it.

Xvfb picks a free display number itself (-displayfd), so tests run side by
side. Openbox reparents windows into frames and handles close requests and
Alt+F4 as a desktop would.
"""

import os
import re
import subprocess
from dataclasses import dataclass

from processes import ManagedProcess, Timeout, wait_until

SCREEN_SIZE = (1024, 768)


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int

    def contains(self, other):
        return (self.x <= other.x and self.y <= other.y
                and other.x + other.width <= self.x + self.width
                and other.y + other.height <= self.y + self.height)


class Display:
    """Xvfb plus openbox. `env` is the environment for clients of this display."""

    def __init__(self, dpi=96, env=None):
        self.base_env = env if env is not None else dict(os.environ)
        self.dpi = dpi
        self.name = None
        self.env = None
        self._server = None
        self._wm = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        try:
            self._server = ManagedProcess(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                 "-dpi", str(self.dpi), "-screen", "0", "%dx%dx24" % SCREEN_SIZE],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = _read_line(read_end, timeout=30)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.name = ":" + number
        self.env = dict(self.base_env, DISPLAY=self.name)
        try:
            # Qt takes the desktop's pixel density from Xft.dpi, as under a real desktop.
            self.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                      "RESOURCE_MANAGER", f"Xft.dpi:\t{self.dpi}\n"])
            self._wm = ManagedProcess(["openbox", "--sm-disable"], env=self.env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            wait_until(self._wm_running, 30, "the window manager")
            self._settle_key_bindings()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for process in (self._wm, self._server):
            if process:
                process.stop()

    def kill_server(self):
        """The display goes away at once, as when the X server crashes."""
        self._server.popen.kill()
        self._server.popen.wait()

    def _settle_key_bindings(self):
        """Openbox reloads its key bindings when the first key is pressed on a
        new server; a key that arrives while it reloads reaches the window
        instead (an Alt+F4 that closes nothing). So the first keys go to
        openbox's show-desktop binding, pressed again until openbox is seen to
        act on it, then back."""
        for showing in ("1", "0"):
            def acted():
                self.run(["xdotool", "key", "super+d"])
                try:
                    return wait_until(lambda: self._showing_desktop() == showing, 1, "show desktop")
                except Timeout:
                    return False
            wait_until(acted, 30, f"openbox's show-desktop key to set {showing}")

    def _showing_desktop(self):
        value = self.run(["xprop", "-root", "-notype", "_NET_SHOWING_DESKTOP"], check=False)
        match = re.match(r"^_NET_SHOWING_DESKTOP = (\d+)$", value.strip())
        return match.group(1) if match else None

    def _wm_running(self):
        if not self._wm.running():
            raise AssertionError("openbox exited")
        root = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        match = re.search(r"window id # (0x[0-9a-f]+)", root)
        if not match:
            return False
        name = self.run(["xprop", "-id", match.group(1), "_NET_WM_NAME"], check=False)
        return "Openbox" in name

    def completed(self, args):
        return subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)

    def run(self, args, check=True):
        result = self.completed(args)
        if check and result.returncode != 0:
            raise RuntimeError(f"{args} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    # Windows -----------------------------------------------------------------

    def windows(self, title=None, pid=None, visible=True):
        """Ids of the client windows with exactly this title and/or this pid."""
        # --all: every criterion, not any of them (mutter's frames, drawn by
        # a client of its own, bear the title of the window they frame).
        args = ["xdotool", "search", "--all"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        if title is not None:
            args += ["--name", "^" + re.escape(title) + "$"]
        elif pid is None:
            args += ["--name", ""]
        # A window destroyed while xdotool walks the tree ends its search
        # with an X error and nothing found; the search is made again.
        result = self.completed(args)
        while "X Error of failed request" in result.stderr:
            result = self.completed(args)
        found = [int(line) for line in result.stdout.split()]
        if title is not None:
            # --name matches a regular expression; compare the title exactly.
            found = [window for window in found if self.title(window) == title]
        return found

    def wait_window(self, title=None, pid=None, timeout=30):
        """Waits until exactly one matching window is viewable; returns its id."""
        def one():
            found = self.windows(title=title, pid=pid)
            return found[0] if len(found) == 1 else None
        return wait_until(one, timeout, f"a mapped window titled {title!r} (pid {pid})")

    def wait_gone(self, window, timeout=30):
        wait_until(lambda: not self.viewable(window), timeout, f"window {window:#x} to go")

    def viewable(self, window):
        info = self.run(["xwininfo", "-id", str(window)], check=False)
        return "Map State: IsViewable" in info

    def title(self, window):
        out = self.run(["xprop", "-id", str(window), "-notype", "_NET_WM_NAME", "WM_NAME"], check=False)
        for line in out.splitlines():
            match = re.match(r'^\S+ = "(.*)"$', line)
            if match:
                return match.group(1).replace('\\"', '"').replace("\\\\", "\\")
        return None

    def property(self, window, name):
        out = self.run(["xprop", "-id", str(window), "-notype", name], check=False)
        match = re.match(rf"^{re.escape(name)} = (.*)$", out.strip())
        return match.group(1) if match else None

    def pid_of(self, window):
        value = self.property(window, "_NET_WM_PID")
        return int(value) if value else None

    def client_geometry(self, window):
        info = self.run(["xwininfo", "-id", str(window)])
        fields = {key: int(value) for key, value in re.findall(
            r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info, re.M)}
        return Rect(fields["Absolute upper-left X"], fields["Absolute upper-left Y"],
                    fields["Width"], fields["Height"])

    def frame_extents(self, window):
        """(left, right, top, bottom) of the frame the window manager drew."""
        value = wait_until(lambda: self.property(window, "_NET_FRAME_EXTENTS"), 10,
                           "_NET_FRAME_EXTENTS")
        return tuple(int(part) for part in value.split(","))

    def outer_geometry(self, window):
        """Position and size of the window with its frame and title bar."""
        client = self.client_geometry(window)
        left, right, top, bottom = self.frame_extents(window)
        return Rect(client.x - left, client.y - top,
                    client.width + left + right, client.height + top + bottom)

    # Input -------------------------------------------------------------------

    def activate(self, window):
        self.run(["xdotool", "windowactivate", "--sync", str(window)])
        wait_until(lambda: self.active_window() == window, 10, f"window {window:#x} to get the focus")

    def active_window(self):
        value = self.run(["xdotool", "getactivewindow"], check=False).strip()
        return int(value) if value.isdigit() else None

    def key(self, window, *keys):
        """Keys typed by a user into the window (real key events through XTEST)."""
        self.activate(window)
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type_text(self, window, text):
        self.activate(window)
        self.run(["xdotool", "type", "--clearmodifiers", "--delay", "5", text])

    def click(self, x, y, button=1):
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)])

    def close_request(self, window):
        """The window manager's close request, as the title bar's close box sends."""
        self.run(["wmctrl", "-i", "-c", hex(window)])

    # Pictures ----------------------------------------------------------------

    def screenshot(self, path, rect=None):
        """Writes the screen, or a rectangle of it, to a PNG file."""
        args = ["import", "-window", "root"]
        if rect:
            args += ["-crop", f"{rect.width}x{rect.height}+{rect.x}+{rect.y}", "+repage"]
        self.run(args + [str(path)])

    def window_screenshot(self, window, path):
        """Writes one window with its frame to a PNG file, where the root
        window shows nothing (Xwayland's)."""
        self.run(["import", "-frame", "-window", str(window), str(path)])

    def pixels(self, rect):
        """The raw RGB bytes of a rectangle of the screen, for comparing."""
        result = subprocess.run(
            ["import", "-window", "root", "-crop", f"{rect.width}x{rect.height}+{rect.x}+{rect.y}",
             "+repage", "-depth", "8", "rgb:-"],
            env=self.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=30, check=True)
        return result.stdout


def _read_line(fd, timeout):
    import select
    data = b""
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            raise TimeoutError("Xvfb did not report its display")
        chunk = os.read(fd, 64)
        if not chunk:
            raise RuntimeError("Xvfb exited before reporting its display")
        data += chunk
    return data.decode().strip()
