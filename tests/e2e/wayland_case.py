"""What the Wayland scenarios share: the user story worked through the
accessibility bus (headless weston has no keyboard or pointer), and what the
desktop entry says the program is called."""

import configparser
import contextlib
import os

from e2e_case import ProgramTest
from harness import MAIN_TITLE

SAVE_TITLE = "Save As"
DESIGNED_SIZE = (114, 131)  # the window's outer size, its frame included
# The least client area the layout needs: its controls from (16, 8) to
# (91, 97), with the same margins right of and below them.
LEAST_CLIENT = (107, 105)


class WaylandTest(ProgramTest):
    def desktop_entry_fields(self):
        self.assertIsNotNone(self.desktop_entry, "run with --desktop-entry")
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.desktop_entry, encoding="utf-8")
        return entry["Desktop Entry"]

    def desktop_id(self):
        """The id the desktop knows the program by: its entry's file name."""
        return os.path.basename(self.desktop_entry).removesuffix(".desktop")

    def assert_controls_inside(self, frame):
        """The four controls are shown, each wholly inside the window's client
        area, and the status bar that holds the first two for a screen reader."""
        client = frame.extents()
        controls = [node for node in frame.walk() if node is not frame]
        self.assertEqual([(node.role, node.name) for node in controls][:2],
                         [("status bar", ""), ("label", "Address:")])
        self.assertEqual(sorted((node.role, node.name) for node in controls if node.role == "push button"),
                         [("push button", "Reset"), ("push button", "Save")])
        for node in controls:
            x, y, width, height = node.extents()
            with self.subTest(control=node.name):
                self.assertTrue(width > 0 and height > 0, (x, y, width, height))
                self.assertTrue(client[0] <= x and x + width <= client[0] + client[2]
                                and client[1] <= y and y + height <= client[1] + client[3],
                                (node.name, (x, y, width, height), client))

    def save_through_the_dialog(self, session, wait_dialog, wait_gone):
        """Bytes arrive, Save, more bytes while the dialog is open, a path in
        the dialog, its Save: the file holds every byte, in order."""
        before = bytes(range(256)) + b"\x00\r\n\x1a\xff"
        session.port.send(before)
        session.wait_address("%04X" % len(before))

        frame = self.top_level(session, "frame", MAIN_TITLE)
        [save] = frame.find(role="push button", name="Save")
        save.do_action("Press")
        dialog_window = wait_dialog(SAVE_TITLE)

        behind = b"\r\n\x11\x13 behind the dialog"
        session.port.send(behind)
        session.wait_address("%04X" % (len(before) + len(behind)))

        dialog = self.top_level(session, "dialog", SAVE_TITLE)
        [name] = dialog.find(role="text", name="File name:")
        path = os.path.join(session.folder, "capture.bin")
        self.assertTrue(name.set_text(path))
        [confirm] = dialog.find(role="push button", name="Save")
        confirm.do_action("Press")
        wait_gone(dialog_window)

        # The save runs on the window's thread right after the dialog has
        # closed; an answer from that thread means it has finished.
        self.assertEqual(session.address_text(), "%04X" % (len(before) + len(behind)))
        with open(path, "rb") as saved:
            self.assertEqual(saved.read(), before + behind)
        # Besides it, only the toolkit's file dialog keeps a file of its own,
        # as the manual page says.
        home = session.display.env["HOME"]
        self.assertEqual([os.path.relpath(os.path.join(folder, file), home)
                          for folder, _, files in os.walk(home) for file in files],
                         [".config/QtProject.conf"])

    @contextlib.contextmanager
    def running_quietly(self, desktop, expected_stderr="", scale=1, **start_options):
        """As ProgramTest.running, on this desktop at this scale; once the
        program has exited with 0, its standard error must hold only what is
        expected."""
        with self.session(desktop=desktop, scale=None if scale == 1 else scale) as session:
            with self.stderr_file(session) as stderr, session.running(stderr=stderr, **start_options) as window:
                yield session, window
            self.assert_quiet(session, expected_stderr)

    def assert_quiet(self, session, expected=""):
        """Nothing on standard error but what is expected: no warning about
        the window's position, nor anything else, at start or later."""
        with open(os.path.join(session.folder, "stderr.txt"), encoding="utf-8",
                  errors="replace") as stderr:
            self.assertEqual(stderr.read(), expected)

    def stderr_file(self, session):
        return open(os.path.join(session.folder, "stderr.txt"), "w")
