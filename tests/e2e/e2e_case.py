"""The command line and the base class shared by the scenario files.

    python3 test_startup.py --program build/portgrab [--screenshots DIR] [unittest args]
"""

import argparse
import contextlib
import os
import re
import signal
import sys
import tempfile
import unittest

from harness import Session, close_request


class ProgramTest(unittest.TestCase):
    program = None
    screenshots = None
    desktop_entry = None  # the program's desktop entry as the build made it

    def session(self, **options):
        return Session(self.program, **options)

    @contextlib.contextmanager
    def running(self, close=close_request, **options):
        """A session (with these options) whose program runs: yields the
        session and the main window, and closes it as Session.running does."""
        with self.session(**options) as session, session.running(close) as window:
            yield session, window

    def assert_serial_nodes(self, session, expected):
        """The program's own /dev holds exactly these serial nodes."""
        dev = f"/proc/{session.app.pid}/root/dev"
        serial = sorted(name for name in os.listdir(dev)
                        if re.match(r"tty(S|USB|ACM)\d+$", name))
        self.assertEqual(serial, expected)
        if expected:
            self.assertEqual(os.stat(os.path.join(dev, "ttyS0")).st_rdev,
                             os.stat(session.port.slave_path).st_rdev)

    def top_level(self, session, role, title):
        """The program's one top-level window of that role and title, as a
        screen reader lists it."""
        [found] = [node for node in session.accessible().children()
                   if node.role == role and node.name == title]
        return found

    def screenshot_path(self, name):
        folder = self.screenshots or os.path.join(tempfile.gettempdir(), "portgrab-screenshots")
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)


def _leave(number, _frame):
    # Unwinds through every `with`, so each process and folder is cleaned up.
    raise SystemExit(128 + number)


def main():
    signal.signal(signal.SIGTERM, _leave)
    signal.signal(signal.SIGHUP, _leave)
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", required=True, help="the portgrab executable to run")
    parser.add_argument("--screenshots", help="folder for the PNGs taken for people to look at")
    parser.add_argument("--desktop-entry", help="the program's desktop entry, for the tests that read it")
    options, rest = parser.parse_known_args()
    if not os.access(options.program, os.X_OK):
        parser.error(f"not an executable: {options.program}")
    ProgramTest.program = os.path.abspath(options.program)
    ProgramTest.screenshots = options.screenshots
    ProgramTest.desktop_entry = options.desktop_entry and os.path.abspath(options.desktop_entry)
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)
