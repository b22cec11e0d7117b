"""Reads what the program shows through the accessibility bus, as a screen
reader does.

A private session bus per test; the accessibility bus comes from
at-spi2-core's launcher, activated from that session bus exactly as on a
desktop. Qt publishes its widget tree there. Calls go through `gdbus`, so
the harness needs nothing beyond Python's standard library.
"""

import os
import subprocess
import tempfile

import gvariant
from processes import ManagedProcess, wait_until

_ROOT = "/org/a11y/atspi/accessible/root"

# AtspiStateType numbers.
STATE_ACTIVE = 1
STATE_FOCUSABLE = 11
STATE_FOCUSED = 12
STATE_SENSITIVE = 24
STATE_SHOWING = 25
STATE_VISIBLE = 30
_ACCESSIBLE = "org.a11y.atspi.Accessible"


class SessionBus:
    """A private D-Bus session bus; services it activates see `env`."""

    def __init__(self, env, folder):
        self.env = env
        self.folder = folder
        self.address = None
        self._daemon = None

    def __enter__(self):
        self.address = "unix:path=" + os.path.join(self.folder, "session-bus")
        with tempfile.TemporaryFile("w+") as err:
            self._daemon = ManagedProcess(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--address=" + self.address, "--print-address=1"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
            # The daemon prints its address once it listens.
            if not self._daemon.popen.stdout.readline():
                err.seek(0)
                self.__exit__(None, None, None)
                raise RuntimeError("dbus-daemon did not start: " + err.read())
        return self

    def __exit__(self, *exc):
        if self._daemon:
            self._daemon.__exit__(*exc)

    def call(self, address, destination, path, method, *args, check=True):
        result = subprocess.run(
            ["gdbus", "call", "--address", address, "--dest", destination,
             "--object-path", path, "--method", method, *args],
            env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            if check:
                raise RuntimeError(f"{method} on {destination}{path}: {result.stderr.strip()}")
            return None
        return gvariant.parse(result.stdout.strip())

    def accessibility_address(self):
        reply = self.call(self.address, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")
        return reply[0]


# Views of many items: what the tests look for is never inside, and the
# toolkit complains on standard error for each empty row a reader asks for.
_VIEWS = {"table", "tree table", "tree", "list"}


class Node:
    """One accessible object of an application."""

    def __init__(self, tree, name, path):
        self.tree = tree
        self.bus_name = name
        self.path = path

    def _call(self, method, *args, check=True):
        return self.tree.bus.call(self.tree.address, self.bus_name, self.path, method, *args,
                                  check=check)

    def _property(self, interface, name):
        reply = self._call("org.freedesktop.DBus.Properties.Get", interface, name)
        return reply[0]

    @property
    def name(self):
        return self._property(_ACCESSIBLE, "Name")

    @property
    def role(self):
        return self._call(_ACCESSIBLE + ".GetRoleName")[0]

    def children(self):
        reply = self._call(_ACCESSIBLE + ".GetChildren")
        return [Node(self.tree, name, path) for name, path in reply[0]]

    def extents(self):
        """(x, y, width, height) on the screen."""
        return self._call("org.a11y.atspi.Component.GetExtents", "0")[0]

    def states(self):
        """The set of AT-SPI state numbers (see STATE_*) the object is in."""
        low, high = self._call(_ACCESSIBLE + ".GetState")[0]
        bits = low | high << 32
        return {number for number in range(64) if bits >> number & 1}

    def do_action(self, name):
        """Performs the named action ("Press") as a screen reader's user would."""
        actions = [action[0] for action in self._call("org.a11y.atspi.Action.GetActions")[0]]
        if name not in actions:
            raise AssertionError(f"{self} has no action {name!r}, only {actions}")
        return self._call("org.a11y.atspi.Action.DoAction", str(actions.index(name)))[0]

    def set_text(self, text):
        """Replaces the text of an editable field, as a screen reader's user can."""
        quoted = "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"
        return self._call("org.a11y.atspi.EditableText.SetTextContents", quoted)[0]

    def walk(self):
        """The node and everything below it but the insides of views, passing
        over the null references that the toolkit lists for children it does
        not publish."""
        yield self
        if self.role in _VIEWS:
            return
        for child in self.children():
            if not child.path.endswith("/null"):
                yield from child.walk()

    def find(self, role=None, name=None):
        return [node for node in self.walk()
                if (role is None or node.role == role) and (name is None or node.name == name)]

    def __repr__(self):
        return f"Node({self.bus_name}{self.path})"


class AccessibleApps:
    """The applications registered on the accessibility bus."""

    def __init__(self, session_bus, address=None):
        self.bus = session_bus
        self.address = address or session_bus.accessibility_address()

    def root(self, bus_name):
        """The root node of the application on that connection of the bus."""
        return Node(self, bus_name, _ROOT)

    def application(self, pid, timeout=30):
        """The root node of the application whose process is pid."""
        def registered():
            reply = self.bus.call(self.address, "org.a11y.atspi.Registry", _ROOT,
                                  _ACCESSIBLE + ".GetChildren", check=False)
            for name, path in (reply[0] if reply else []):
                owner = self.bus.call(self.address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus.GetConnectionUnixProcessID", name,
                                      check=False)
                if owner and owner[0] == pid:
                    return Node(self, name, path)
            return None
        return wait_until(registered, timeout, f"process {pid} on the accessibility bus", 0.1)
