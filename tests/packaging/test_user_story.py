"""A user's whole session with the installed program, in one go.

Installed means the unpacked package: its usr/bin/portgrab runs, and nothing
of the repository's build is loaded. On the end-to-end harness's private
desktop a pty stands in for the device: bytes arrive and the address rises,
Reset starts over, more bytes come, Save writes them under a name typed into
the dialog, and closing the window ends the program with 0.

    python3 test_user_story.py --folder build/tests/packaging/package --version 0.1.0 \
        [--screenshots DIR]
"""

import argparse
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from debian_package import PackageTest, main  # noqa: E402
from harness import Rect, Session  # noqa: E402

REPOSITORY = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SAVE_TITLE = "Save As"
# What a line or a terminal would take for itself if the port were not raw.
AWKWARD = bytes([0x00, 0x0D, 0x0A, 0x1A, 0xFF, 0x11, 0x13, 0x03, 0x04, 0x7F])


def device_bytes(rng, count):
    """count random bytes with every awkward one among them, somewhere inside."""
    data = bytearray(rng.randbytes(count - len(AWKWARD)))
    for byte in AWKWARD:
        data.insert(rng.randrange(len(data) + 1), byte)
    return bytes(data)


def mapped_files(pid):
    files = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/"):
                files.add(fields[5].strip())
    return files


class UserStory(PackageTest):
    screenshots = None

    def screenshot(self, session, name, rect):
        folder = self.screenshots or os.path.join(tempfile.gettempdir(), "portgrab-screenshots")
        os.makedirs(folder, exist_ok=True)
        session.display.screenshot(os.path.join(folder, name), rect)

    def send_and_watch(self, session, row, data, count, seen):
        """Sends data in two parts; after each the address shows the new count."""
        display = session.display
        for part in (data[:len(data) // 3], data[len(data) // 3:]):
            session.port.send(part)
            count += len(part)
            session.wait_address("%04X" % count)
            # The picture of the row changes with the text; a stale paint shows.
            picture = display.pixels(row)
            self.assertNotIn(picture, seen, f"the row looks as before at {count:04X}")
            seen.append(picture)
        return count

    def test_install_start_receive_reset_receive_save_close(self):
        seed = random.randrange(2 ** 32)
        rng = random.Random(seed)
        program = os.path.join(self.root, "usr/bin/portgrab")
        with Session(program) as session:
            session.start()
            window = session.main_window()
            display = session.display
            self.assertEqual(os.readlink(f"/proc/{session.app.pid}/exe"), os.path.realpath(program))
            self.assertEqual(session.address_text(), "0000")
            row = session.address_row(window)
            empty = display.pixels(row)

            # Bytes from the device: the address rises to their count in hex.
            first = device_bytes(rng, 300)
            count = self.send_and_watch(session, row, first, 0, [empty])
            self.assertEqual(count, 300)
            self.screenshot(session, "user-story-received.png", display.outer_geometry(window))

            # Reset has the focus from the start, so space presses it.
            display.key(window, "space")
            session.wait_address("0000")
            session.wait_pixels(row, empty)

            second = device_bytes(rng, 700)
            count = self.send_and_watch(session, row, second, 0, [empty])
            self.assertEqual(count, 700)

            # Save, a name typed into the dialog, Enter.
            [save] = session.accessible().find(role="push button", name="Save")
            button = Rect(*save.extents())
            display.activate(window)
            display.click(button.x + button.width // 2, button.y + button.height // 2)
            dialog = display.wait_window(title=SAVE_TITLE, pid=session.app.pid)
            path = os.path.join(display.env["HOME"], "bench log 1.bin")
            display.type_text(dialog, path)
            display.key(dialog, "Return")
            display.wait_gone(dialog)
            # The save runs on the window's thread as the dialog closes; an
            # answer from that thread comes after it.
            self.assertEqual(session.address_text(), "02BC")
            with open(path, "rb") as saved:
                content = saved.read()
            self.assertEqual(len(content), len(second), f"seed {seed}")
            self.assertEqual(content, second, f"seed {seed}")
            self.assertEqual(session.windows(), [window])

            # Everything the program loaded came from the package or the
            # system: Qt's plugins for the desktop, the dialog and the screen
            # reader are all in by now.
            root = os.path.realpath(self.root)
            from_repository = sorted(
                name for name in mapped_files(session.app.pid)
                if os.path.commonpath([os.path.realpath(name), REPOSITORY]) == REPOSITORY
                and os.path.commonpath([os.path.realpath(name), root]) != root)
            self.assertEqual(from_repository, [])

            display.close_request(window)
            self.assertEqual(session.wait_exit(), 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--screenshots", help="folder for the PNGs taken for people to look at")
    options, rest = parser.parse_known_args()
    UserStory.screenshots = options.screenshots
    sys.argv[1:] = rest
    main()
