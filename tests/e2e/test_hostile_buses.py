"""Buses that lie or hang: whatever the session bus, the accessibility bus and
its registry answer, or fail to, the program opens its port and takes its
bytes, and it ends normally."""

import contextlib
import os
import signal
import socket
import threading

from e2e_case import ProgramTest, main
from harness import wait_until
from standin_registry import StandInRegistry

NAME_CHANGES = "object:property-change:accessible-name"
WITHOUT_ACCESSIBILITY = "does not answer: going on without accessibility"
UNIX_PROCESS_ID = "org.freedesktop.DBus.GetConnectionUnixProcessID"


def assert_capturing(session):
    """The program holds the port, and takes what the device sends."""
    port = session.port
    wait_until(lambda: port.descriptors_in(session.app.pid), 30, "the program to open the port")
    assert not port.lockable(), "the port is open but not locked"
    port.send(b"abc")
    wait_until(lambda: port.waiting() == 0, 30, "the program to take the bytes")


class SilentBus:
    """A socket that takes every connection and never says a word."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "silent-bus")
        self.address = "unix:path=" + self.path
        self._listener = None
        self._held = []

    def __enter__(self):
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(self.path)
        self._listener.listen(64)
        threading.Thread(target=self._take_all, daemon=True).start()
        return self

    def _take_all(self):
        with contextlib.suppress(OSError):
            while True:
                self._held.append(self._listener.accept()[0])

    def __exit__(self, *exc):
        self._listener.close()
        for connection in self._held:
            connection.close()


@contextlib.contextmanager
def stopped(pid):
    """The process stopped, as a hung daemon, until the block ends."""
    os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


def pid_on_bus(session, address, name):
    return session.bus.call(address, "org.freedesktop.DBus", "/org/freedesktop/DBus", UNIX_PROCESS_ID,
                            name)[0]


class RegistryReplies(ProgramTest):
    # A reply of signature "ai" or "ao" crashed the program before its window
    # appeared: the listeners were read as structures whatever their shape.
    REPLIES = [
        ("nobody", "a(ss)", []),
        ("a listener", "a(ss)", [(":1.9", NAME_CHANGES)]),
        ("ai", "ai", [1, 2, 3]),
        ("ao", "ao", ["/org/a11y/atspi/registry", "/"]),
        ("as", "as", [NAME_CHANGES]),
        ("a(s)", "a(s)", [(NAME_CHANGES,)]),
        ("a(ii)", "a(ii)", [(1, 2)]),
        ("s", "s", NAME_CHANGES),
        ("an error", None, None),
        ("400,000 listeners", "a(ss)", [(f":1.{i}", NAME_CHANGES) for i in range(400_000)]),
        ("an 8 MB name", "a(ss)", [(":1." + "9" * (8 << 20), NAME_CHANGES)]),
    ]

    def test_whatever_the_registry_answers_the_port_captures(self):
        with self.session() as session, StandInRegistry(session.bus, session.folder) as registry:
            for name, signature, value in self.REPLIES:
                with self.subTest(reply=name):
                    if signature is None:
                        registry.answer_error()
                    else:
                        registry.answer(signature, value)
                    registered = len(registry.embedded)
                    session.next_program()
                    session.start()
                    window = session.main_window()
                    session.accessible_on(registry.address, registry.wait_embedded(registered))
                    assert_capturing(session)
                    session.wait_address("0003")
                    session.send_and_wait(b"xyz")
                    session.close(window)


class BusesThatDoNotAnswer(ProgramTest):
    # Each held the window's thread before the port was opened: a silent
    # session or accessibility bus for ever (no window, the port never
    # opened), a stopped registry 50 s after the window appeared.

    def check(self, session, env=None):
        env = dict(env or {})
        if "ASAN_OPTIONS" in os.environ:
            # Qt 6.8 leaves its question to the desktop portal unanswered on a
            # bus it may not use; only the slow unwinder's stacks reach the
            # toolkit's function that the suppressions name.
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":fast_unwind_on_malloc=0"
        errors = os.path.join(session.folder, "stderr")
        with open(errors, "w") as stderr:
            session.start(env=env, stderr=stderr)
        window = session.main_window()
        assert_capturing(session)
        session.close(window)
        with open(errors) as stderr:
            said = [line for line in stderr if WITHOUT_ACCESSIBILITY in line]
        self.assertEqual(len(said), 1, said)

    def test_a_socket_that_never_answers(self):
        for variable in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
            for accessibility in (True, False):
                with self.subTest(variable=variable, accessibility=accessibility), \
                        self.session(accessibility=accessibility) as session, \
                        SilentBus(session.folder) as silent:
                    self.check(session, {variable: silent.address})

    def test_a_stopped_daemon(self):
        for daemon in ("accessibility bus", "registry"):
            with self.subTest(daemon=daemon), self.session() as session:
                address = session.bus.accessibility_address()
                # The registry starts when first asked.
                session.bus.call(address, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                 "org.a11y.atspi.Registry.GetRegisteredEvents")
                name = "org.freedesktop.DBus" if daemon == "accessibility bus" else "org.a11y.atspi.Registry"
                with stopped(pid_on_bus(session, address, name)):
                    self.check(session)


if __name__ == "__main__":
    main()
