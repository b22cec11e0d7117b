"""What a blind user hears from Orca, Debian's screen reader, while bytes
arrive: the window, its buttons and its title; the address on request, by
flat review and by Orca's status-bar command; the save dialog, as promptly
while a device sends as when it is quiet; and the cost of the address's
notices, which go only to a screen reader that listens and stop when it
quits.

Each test has an Orca of its own (see OrcaCase), and starts the program
anew. What Orca says is read from its debug log (orca.py); the notices are
counted by a monitor that asks nothing (bus_monitor.py). The device sends one
byte at a time at the line's 3,840 bytes a second.
"""

import contextlib
import mmap
import os
import re
import signal
import struct
import termios
import time

from bus_monitor import NameChanges
from e2e_case import ProgramTest, main
from harness import Session, Timeout, wait_until
from orca import Orca

LINE_RATE = 3840
SAVE_TITLE = "Save As"
ADDRESS = re.compile(r"^[0-9A-F]{4,5}\.?$")
STATUS_BAR = ["Insert+KP_Enter", "Insert+KP_Enter"]
DOUBLE_PRESS = 1.0  # beyond Orca's time for a second press of a command key (0.5 s)
ANNOUNCED = 10  # seconds: the Save dialog is spoken well within, busy machine or not
# A frame of the display at the line rate, and what the program may lag
# behind the device besides.
FRESH = 64 + LINE_RATE // 60


class Device:
    """Sends one byte at a time at the line rate until stopped; how many went.
    It sends from a process of its own, so that its thousands of wake-ups a
    second take nothing from the test's own timings."""

    def __init__(self, port):
        self.port = port
        self._count = mmap.mmap(-1, 8)  # shared with the sender
        self._pid = None

    @property
    def sent(self):
        return struct.unpack_from("q", self._count)[0]

    def __enter__(self):
        self._pid = os.fork()
        if self._pid == 0:
            try:
                self._send()
            finally:
                os._exit(0)
        return self

    def __exit__(self, *exc):
        os.kill(self._pid, signal.SIGKILL)
        os.waitpid(self._pid, 0)

    def wait_flowing(self, seconds=1):
        """Until the device has been sending for that long."""
        wait_until(lambda: self.sent >= seconds * LINE_RATE, seconds + 10, f"{seconds} s of bytes")

    def _send(self):
        start = time.monotonic()
        sent = 0
        while True:
            self.port.send(b"\x55")
            sent += 1
            struct.pack_into("q", self._count, 0, sent)
            ahead = start + sent / LINE_RATE - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)


class OrcaCase(ProgramTest):
    """A desktop for the class, and for each test its own Orca (when the class
    has `with_orca`); `start_program` for each test.

    Orca 48 keeps the objects it found gone in a table keyed by their Python
    hashes, for a minute: the objects of a program started soon after another
    one ended can take over hashes of the last one's, and Orca then ignores
    them as dead (a focus it does not speak, a status bar it reads as empty),
    about one start in five here. A fresh Orca has no such table, so each test
    starts its own (some two seconds); Orca 43 has no such table at all."""

    orca_log_name = "orca.log"

    @classmethod
    def setUpClass(cls):
        cls.stack = contextlib.ExitStack()
        try:
            cls.desktop = cls.stack.enter_context(Session(cls.program, accessibility=False))
            # A screen reader's user has accessibility switched on in the
            # desktop's settings (Orca switches it on at its first start and
            # never off): the toolkit reads that as a program starts.
            bus = cls.desktop.bus
            bus.call(bus.address, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                     "org.a11y.Status", "IsEnabled", "<true>")
            cls.stack.callback(cls.end_program)
        except BaseException:
            cls.stack.close()
            raise

    def setUp(self):
        self.orca = None
        if self.with_orca:
            name, extension = os.path.splitext(self.orca_log_name)
            orca = Orca(self.desktop, log_path=self.screenshot_path(f"{name}-{self._testMethodName}{extension}"))
            self.orca = orca.__enter__()
            self.addCleanup(orca.__exit__, None, None, None)
            self.orca.wait_ready()

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    @classmethod
    def end_program(cls):
        if cls.desktop.app is not None and cls.desktop.app.running():
            cls.desktop.terminate()
            cls.desktop.wait_exit()
        cls.desktop.next_program()

    def start_program(self):
        """Starts the program on the class's desktop; returns its main window
        once Orca has spoken the control with the focus.

        A test's second start comes soon after its first program ended, which
        may leave Orca 48 taking the new program for a dead one (see the
        class); where Orca's own log says so, the program starts again, twice
        at most."""
        for attempt in range(3):
            window = self._start_once()
            if not self.orca:
                return window
            mark, log_mark = self._start_marks
            try:
                focus = self.orca.wait_said(self.button("Reset"), mark, timeout=10 if attempt < 2 else 30)
            except Timeout:
                if attempt == 2 or not self.orca.took_for_dead(log_mark):
                    raise
                print(f"\nOrca took the new program for a dead one; starting it again: {self.orca.since(mark)}")
                self.end_program()
                continue
            self.greeting = self.orca.since(mark)[:focus.number + 1 - mark]
            return window

    def _start_once(self):
        with self.desktop.port.opened() as slave:
            termios.tcflush(slave, termios.TCIFLUSH)  # nothing of the last device
        stderr_path = os.path.join(self.desktop.folder, f"stderr-{self.id()}-{time.monotonic_ns()}.txt")
        self.addCleanup(self.assert_no_accessibility_warnings, stderr_path)
        self.addCleanup(self.end_program)
        self._start_marks = (self.orca.mark(), self.orca.log_mark()) if self.orca else (0, 0)
        with open(stderr_path, "w") as stderr:
            self.desktop.start(stderr=stderr)
        return self.desktop.main_window()

    def assert_no_accessibility_warnings(self, stderr_path):
        """The toolkit's accessibility bridge had nothing to complain of
        while the screen reader used the program, once it has exited: each
        such line is a question from the screen reader it could not answer,
        and a user who started the program from a terminal sees them all."""
        with open(stderr_path, encoding="utf-8", errors="replace") as stderr:
            lines = [line for line in stderr if "qt.accessibility" in line]
        self.assertEqual(lines[:5], [], f"{len(lines)} lines from the accessibility bridge")

    def button(self, name):
        """How Orca speaks a push button that it reaches."""
        return f"{name} {self.orca.words('push button')}."

    def close(self, window):
        self.desktop.display.close_request(window)
        self.assertEqual(self.desktop.wait_exit(), 0)

    def said_after(self, keys, expected, timeout=15):
        """Presses keys; returns what Orca said from then on, once it has said
        each of `expected` in that order."""
        mark = self.orca.mark()
        self.orca.press(*keys)
        after = mark
        for text in expected:
            after = self.orca.wait_said(text, after, timeout).number + 1
        return self.orca.since(mark)


class OrcaSpeaks(OrcaCase):
    with_orca = True

    def test_focus_moves_and_the_title_are_spoken(self):
        # Orca greets a new window with its title, unless its last key was
        # one of its own commands: then it takes the window for the command's
        # doing. A key of the program's own comes last here.
        window = self.start_program()
        self.said_after(["shift"], [self.orca.words("left shift")])
        self.close(window)
        self.end_program()
        window = self.start_program()
        self.assertEqual(self.greeting, [f"Portgrab {self.orca.words('frame.')}", self.button("Reset")])
        self.said_after(["Tab"], [self.button("Save")])
        self.said_after(["shift+Tab"], [self.button("Reset")])
        self.said_after(["Insert+KP_Enter"], ["Portgrab"])
        self.close(window)

    def test_flat_review_reads_the_caption_and_the_address_of_the_moment(self):
        window = self.start_program()
        self.said_after(["Insert+KP_Home"], ["Address: 0000"])
        self.said_after(["KP_Subtract"], ["Leaving flat review."])
        with Device(self.desktop.port) as device:
            device.wait_flowing()
            before = device.sent
            mark = self.orca.mark()
            self.orca.press("Insert+KP_Home")
            heard = self.orca.wait_speech(lambda text: text.startswith("Address: "), mark)
            self.assert_address_of_the_moment(heard.text[len("Address: "):], before, device.sent)
            self.said_after(["KP_Subtract"], ["Leaving flat review."])
        self.close(window)

    def test_the_status_bar_command_reads_the_address_of_the_moment(self):
        window = self.start_program()
        # Insert+KP_Enter once is the title; twice, the window's status bar.
        said = self.said_after(STATUS_BAR, [self.orca.words("statusbar."), "Address:", "0000."])
        self.assertNotIn("Status bar not found", said)
        with Device(self.desktop.port) as device:
            device.wait_flowing()
            for _ in range(2):  # the second time too: nothing stale is kept between them
                time.sleep(DOUBLE_PRESS)  # a new command, not more presses of the last one
                before = device.sent
                mark = self.orca.mark()
                self.orca.press(*STATUS_BAR)
                status_bar = self.orca.wait_said(self.orca.words("statusbar."), mark)
                after = self.orca.wait_said("Address:", status_bar.number)
                heard = self.orca.wait_speech(lambda text: ADDRESS.match(text), after.number)
                self.assert_address_of_the_moment(heard.text.rstrip("."), before, device.sent)
        self.close(window)

    def test_during_a_flow_orca_speaks_no_address_and_hears_few_notices(self):
        window = self.start_program()
        with NameChanges(self.desktop.bus.accessibility_address()) as changes:
            mark = self.orca.mark()
            first = changes.mark()
            with Device(self.desktop.port):
                started = time.monotonic()
                time.sleep(5)  # to watch
                seconds = time.monotonic() - started
            # The notices go, at a pace a listener can follow...
            notices = changes.since(first)
            self.assertGreater(len(notices), 0, "no notice reached the screen reader")
            self.assertLessEqual(len(notices), 5 * seconds, notices)
            # ...and Orca speaks no address on its own: at most one a second.
            spoken = [text for text in self.orca.since(mark) if ADDRESS.match(text.removeprefix("Address: "))]
            self.assertLessEqual(len(spoken), seconds, spoken)
        self.close(window)

    def test_the_save_dialog_is_announced_every_time_while_bytes_arrive(self):
        window = self.start_program()
        self.said_after(["Tab"], [self.button("Save")])
        self.open_and_close_save_dialog()  # the first one takes longer, bytes or not
        # Quiet and flowing in turns, for the log: how long the announcement
        # takes is noise on a shared machine, and no test's business; that it
        # comes each time, within seconds, is.
        delays = {False: [], True: []}
        for flowing in (False, True, True, False, False, True, True, False):
            with Device(self.desktop.port) if flowing else contextlib.nullcontext() as device:
                if device:
                    device.wait_flowing()
                delays[flowing].append(self.open_and_close_save_dialog(within=ANNOUNCED))
        print(f"\nSave dialog's title spoken after, s: quiet {delays[False]}, bytes arriving {delays[True]}")
        self.close(window)

    def test_cannot_create_is_spoken_and_the_focus_returns_to_save(self):
        window = self.start_program()
        self.said_after(["Tab"], [self.button("Save")])
        with Device(self.desktop.port) as device:
            device.wait_flowing()
            mark = self.orca.mark()
            self.orca.press("space")
            # Typing as soon as the dialog is there, as a user who knows it:
            # Orca still announces the dialog. The name is in a folder that
            # is not there, beside the dialog's own folder.
            dialog = self.desktop.display.wait_window(title=SAVE_TITLE, pid=self.desktop.app.pid)
            self.desktop.display.type_text(dialog, "no such folder/capture.bin")
            self.orca.wait_speech(lambda text: text.startswith(SAVE_TITLE + " dialog"), mark)
            self.said_after(["Return"], ["portgrab dialog Can't create outputfile!", self.button("OK")])
            self.said_after(["Return"], [self.button("Save")])
        self.close(window)

    def open_and_close_save_dialog(self, within=30):
        """Save pressed, from the focused button; the seconds until Orca
        spoke the dialog's title. Then Escape, back to Save."""
        mark = self.orca.mark()
        pressed = time.monotonic()
        self.orca.press("space")
        title = self.orca.wait_speech(lambda text: text.startswith(SAVE_TITLE + " dialog"), mark, within)
        self.orca.wait_said("File name: text.", title.number)
        self.said_after(["Escape"], [self.button("Save")])
        return title.at - pressed

    def assert_address_of_the_moment(self, text, sent_before, sent_after):
        """The address Orca read lies between what the device had sent when
        the user asked and when Orca spoke, give or take a frame."""
        count = int(text, 16)
        self.assertGreaterEqual(count, sent_before - FRESH, f"{text}: stale, {sent_before} bytes were sent")
        self.assertLessEqual(count, sent_after, text)


class OrcaQuits(OrcaCase):
    """Nobody listens, then Orca, then nobody again: what the notices cost."""

    with_orca = False
    orca_log_name = "orca-quits.log"

    def test_notices_go_only_while_a_screen_reader_listens(self):
        window = self.start_program()
        self.desktop.accessible()  # on the accessibility bus, for whoever comes
        with NameChanges(self.desktop.bus.accessibility_address()) as changes, \
                Device(self.desktop.port) as device:
            device.wait_flowing()
            mark = changes.mark()
            time.sleep(2)  # to watch
            self.assertEqual(changes.since(mark), [], "notices for nobody")

            with Orca(self.desktop, log_path=self.screenshot_path(self.orca_log_name)) as orca:
                orca.wait_ready()
                mark = changes.mark()
                wait_until(lambda: changes.since(mark), 10, "a notice for Orca")
                orca.quit()
            # Gone from the bus once the registry no longer lists it.
            wait_until(lambda: not self.name_change_listeners(), 10, "Orca's listeners to go")
            mark = changes.mark()
            time.sleep(5)  # to watch
            self.assertEqual(changes.since(mark), [], "notices after the screen reader quit")
        self.close(window)

    def name_change_listeners(self):
        """The registry's listeners that hear a name change: for it, or for
        a broader kind of event ("Object:")."""
        bus = self.desktop.bus
        [listeners] = bus.call(bus.accessibility_address(), "org.a11y.atspi.Registry",
                               "/org/a11y/atspi/registry", "org.a11y.atspi.Registry.GetRegisteredEvents")
        name_change = ["Object", "PropertyChange", "AccessibleName"]
        return [event for _, event in listeners
                if (parts := [part for part in event.split(":") if part]) == name_change[:len(parts)]]


if __name__ == "__main__":
    main()
