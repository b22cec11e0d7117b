"""Saving as a user does it: Save, a path typed into the dialog, Enter."""

import fcntl
import os
import select
import struct
import termios

from e2e_case import ProgramTest, main
from harness import APPLICATION_TITLE, wait_until
from keyboard_save import KeyboardSave
from x11 import SCREEN_SIZE

SAVE_TITLE = "Save As"


class Saving(ProgramTest):
    def press_save(self, session, window):
        session.click_button(window, "Save")
        return session.display.wait_window(title=SAVE_TITLE, pid=session.app.pid)

    def type_path(self, session, dialog, path):
        session.display.type_text(dialog, path)
        session.display.key(dialog, "Return")
        session.display.wait_gone(dialog)

    def name_existing_path(self, session, dialog, path):
        """Names a file that exists as a screen reader's user does: the name
        set in the field, then the dialog's Save pressed. Typed, its name
        would bring up the completer's list of matches, which takes an Enter
        of its own whenever the folder's listing arrives before the Enter."""
        node = self.top_level(session, "dialog", SAVE_TITLE)
        [field] = node.find(role="text", name="File name:")
        self.assertTrue(field.set_text(path))
        [save] = node.find(role="push button", name="Save")
        save.do_action("Press")
        session.display.wait_gone(dialog)

    def save_and_expect_cannot_create(self, session, window, path):
        """Saves onto a path that exists; the message says so and is closed with Enter."""
        dialog = self.press_save(session, window)
        self.name_existing_path(session, dialog, path)
        message = session.display.wait_window(title=APPLICATION_TITLE, pid=session.app.pid)
        wait_until(lambda: "Can't create outputfile!" in [
            node.name for node in session.accessible().walk() if node.role == "label"],
            30, "the message on the accessibility bus", 0.1)
        session.display.key(message, "Return")
        session.display.wait_gone(message)
        return message

    def assert_still_counting(self, session, window, address):
        """Nothing else is shown, and the window's thread still takes bytes."""
        self.assertEqual(session.windows(), [window])
        session.port.send(b"+")
        session.wait_address(address)

    def test_file_holds_exactly_the_bytes_sent_also_those_behind_the_dialog(self):
        with self.running() as (session, window):
            before = bytes(range(256)) + bytes([0x00, 0x0D, 0x0A, 0x1A, 0xFF])
            session.port.send(before)
            session.wait_address("0105")

            dialog = self.press_save(session, window)
            # Reception goes on while the dialog is open; the save includes it.
            behind = b"\r\n\x11\x13 behind the dialog"
            session.port.send(behind)
            session.wait_address("%04X" % (len(before) + len(behind)))

            session.display.screenshot(self.screenshot_path("save-dialog.png"),
                                       session.display.outer_geometry(dialog))
            path = os.path.join(session.folder, "capture.bin")
            self.type_path(session, dialog, path)
            # The save runs on the window's thread right after the dialog
            # closes; an answer from that thread means it has finished.
            # A save changes neither the capture nor the address.
            self.assertEqual(session.address_text(), "%04X" % (len(before) + len(behind)))
            with open(path, "rb") as saved:
                self.assertEqual(saved.read(), before + behind)
            self.assertEqual(session.windows(), [window])

    def test_file_that_cannot_be_created_is_told_in_a_message(self):
        with self.running() as (session, window):
            session.send_and_wait(b"abc")

            dialog = self.press_save(session, window)
            path = os.path.join(session.folder, "no such folder", "capture.bin")
            self.type_path(session, dialog, path)

            message = session.display.wait_window(title=APPLICATION_TITLE, pid=session.app.pid)
            # Centred on the screen.
            outer = session.display.outer_geometry(message)
            self.assertLessEqual(abs(outer.x + outer.width / 2 - SCREEN_SIZE[0] / 2), 2)
            self.assertLessEqual(abs(outer.y + outer.height / 2 - SCREEN_SIZE[1] / 2), 16)
            nodes = list(session.accessible().walk())
            self.assertIn("Can't create outputfile!",
                          [node.name for node in nodes if node.role == "label"])
            self.assertEqual([node for node in nodes if node.role == "graphic"], [])  # no icon
            session.display.screenshot(self.screenshot_path("cannot-create-message.png"),
                                       session.display.outer_geometry(message))
            session.display.key(message, "Return")
            session.display.wait_gone(message)
            self.assertFalse(os.path.exists(os.path.dirname(path)))

            # Nothing else is shown; the program goes on and counts.
            self.assertEqual(session.windows(), [window])
            session.port.send(b"d")
            session.wait_address("0004")

    def test_a_fifo_nobody_reads_is_no_file_to_save_to(self):
        with self.running() as (session, window):
            fifo = os.path.join(session.folder, "fifo")
            os.mkfifo(fifo)
            # Held open but never read, so whatever were written would stay in it.
            held = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
            try:
                session.send_and_wait(b"abc")
                self.save_and_expect_cannot_create(session, window, fifo)
                self.assert_still_counting(session, window, "0004")
                with self.assertRaises(BlockingIOError):
                    os.read(held, 4096)
            finally:
                os.close(held)

    def test_its_own_port_is_no_file_to_save_to_and_hears_nothing(self):
        with self.running() as (session, window):
            session.send_and_wait(b"abc")
            # The pty is /dev/ttyS0 in the program's private mount namespace.
            self.save_and_expect_cannot_create(session, window, "/dev/ttyS0")
            self.assert_still_counting(session, window, "0004")
            master = session.port.master
            waiting = struct.unpack("i", fcntl.ioctl(master, termios.FIONREAD, b"\0" * 4))[0]
            self.assertEqual(waiting, 0, "the capture was sent to the device")
            self.assertEqual(select.select([master], [], [], 0.2)[0], [])


# Every way the save dialog ends, one after the other in one run: the bytes
# the device sends first, the name typed (None: Escape instead), and the
# file's content afterwards (None: the file cannot be created).
ENDS = (
    ("a new file", b"abc", "capture.bin", b"abc"),
    # Typed in full, the name of a file that exists brings up the completer's
    # list of matches, which opens again when the folder's listing arrives:
    # the dialog closes while it is open.
    ("the file replaced", b"d", "capture.bin", b"abcd"),
    ("a file that cannot be created", b"", "no such folder/capture.bin", None),
    ("Escape", b"e", None, b"abcd"),
)


class KeyboardSaving(ProgramTest):
    def test_after_every_end_of_the_dialog_the_keyboard_is_back_on_save(self):
        with self.running() as (session, window):
            steps = KeyboardSave(self, session, window)
            steps.to_save()
            saved = os.path.join(session.folder, "capture.bin")
            for end, sent, name, content in ENDS:
                with self.subTest(end):
                    session.send_and_wait(sent)
                    dialog = steps.open_dialog()
                    if name is None:
                        steps.escape(dialog)
                    else:
                        steps.type_and_enter(dialog, os.path.join(session.folder, name))
                    if content is None:
                        steps.answer_cannot_create()
                    steps.assert_keyboard_on_save()
                    if content is not None:
                        with open(saved, "rb") as file:
                            self.assertEqual(file.read(), content)


if __name__ == "__main__":
    main()
