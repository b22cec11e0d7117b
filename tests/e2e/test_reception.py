"""A pty as the first serial port: what arrives is counted on screen."""

import termios

from e2e_case import ProgramTest, main
from harness import Rect, wait_until

STORE_SIZE = 65536


class Reception(ProgramTest):
    def test_bytes_raise_the_address_and_reset_brings_0000(self):
        with self.running() as (session, window):
            display = session.display
            self.assertEqual(session.address_text(), "0000")
            row = session.address_row(window)
            empty = display.pixels(row)

            session.port.send(bytes(300))
            session.wait_address("012C")
            self.assertNotEqual(display.pixels(row), empty)

            # The focus starts on Reset, so the space key presses it.
            display.key(window, "space")
            session.wait_address("0000")
            session.wait_pixels(row, empty)

            session.port.send(b"0123456789")
            session.wait_address("000A")  # counted from 0 again, upper-case digit

    def test_control_bytes_arrive_unchanged_on_a_raw_line(self):
        with self.running() as (session, _):
            settings = session.port.line_settings()
            iflag, _, cflag, lflag, ispeed, ospeed, cc = settings
            self.assertEqual((ispeed, ospeed), (termios.B38400, termios.B38400))
            self.assertEqual(cflag & (termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS),
                             termios.CS8)
            self.assertEqual(lflag & (termios.ICANON | termios.ISIG | termios.IEXTEN | termios.ECHO), 0)
            self.assertEqual(iflag & (termios.IXON | termios.IXOFF | termios.ICRNL | termios.INLCR
                                      | termios.IGNCR | termios.ISTRIP | termios.BRKINT), 0)
            self.assertEqual((cc[termios.VMIN], cc[termios.VTIME]), (0, 0))

            # XON, XOFF, CR, LF, ^Z: none may be taken or translated by the line.
            session.port.send(bytes([0x00, 0x0D, 0x0A, 0x11, 0x13, 0x1A, 0xFF]))
            session.wait_address("0007")
            wait_until(lambda: session.port.waiting() == 0, 10, "the program to read every byte")
            self.assertEqual(session.address_text(), "0007")

    def test_full_store_shows_10000_growing_to_the_left(self):
        with self.running() as (session, _):
            label = session.address_label()
            [caption] = session.accessible().find(role="label", name="Address:")
            empty = Rect(*label.extents())

            session.port.send(bytes(range(256)) * (STORE_SIZE // 256 - 1) + bytes(255))
            session.wait_address("FFFF")
            # Bytes beyond the store's room are dropped: the address never passes 10000.
            session.port.send(bytes(101))
            session.wait_address("10000")
            wait_until(lambda: session.port.waiting() == 0, 30, "the program to read every byte")
            self.assertEqual(session.address_text(), "10000")

            # The caption is told at once, the label's new size at its next
            # frame: the extents may still be those of "FFFF" for a moment.
            wait_until(lambda: Rect(*label.extents()).width > empty.width, 10, "the label to grow")
            full = Rect(*label.extents())
            self.assertEqual(full.x + full.width, empty.x + empty.width)  # right edge kept
            address = Rect(*caption.extents())
            self.assertLessEqual(address.x + address.width, full.x)  # no overlap


if __name__ == "__main__":
    main()
