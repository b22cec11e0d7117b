"""What goes over the accessibility bus, seen by a monitor that asks nothing.

A listener registered with the registry is itself a reason for the program
to send events; dbus-monitor only watches, so it sees what the program sends
for the screen reader and for nobody else.

    with NameChanges(session.bus.accessibility_address()) as changes:
        mark = changes.mark()
        ...
        self.assertEqual(changes.since(mark), [])
"""

import subprocess
import threading
import time

from processes import ManagedProcess, wait_until

_RULE = "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'"


class NameChanges:
    """The times of the accessible-name changes that go out on the bus."""

    def __init__(self, address):
        self.address = address
        self.times = []
        self._lock = threading.Lock()
        self._monitor = None
        self._reader = None
        self._started = threading.Event()

    def __enter__(self):
        self._monitor = ManagedProcess(["dbus-monitor", "--address", self.address, _RULE],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # It prints its own NameAcquired signal once it monitors.
        wait_until(self._started.is_set, 30, "dbus-monitor to watch the bus")
        return self

    def __exit__(self, *exc):
        self._monitor.__exit__(*exc)
        self._reader.join(10)

    def _read(self):
        pending_name_change = False
        for line in self._monitor.popen.stdout:
            self._started.set()
            if line.startswith("signal "):
                pending_name_change = "member=PropertyChange" in line
            elif pending_name_change and '"accessible-name"' in line:
                pending_name_change = False
                with self._lock:
                    self.times.append(time.monotonic())

    def mark(self):
        with self._lock:
            return len(self.times)

    def since(self, mark):
        """The times of the name changes seen since mark."""
        with self._lock:
            return self.times[mark:]
