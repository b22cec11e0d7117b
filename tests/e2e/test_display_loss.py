"""The display goes away while a device sends at line rate.

The X server is killed while bytes arrive, with nothing else open, with the
save dialog open and with an error report open. The toolkit ends the process
through exit(1) then; the process must end within 2 seconds with a non-zero
code and leave the port free: no lock and no exclusive mode, so that the next
program can open it at once. It used to hang in exit() in some runs only, so
every case runs several times.
"""

import fcntl
import os
import threading
import time

from e2e_case import ProgramTest, main
from harness import APPLICATION_TITLE, Timeout, wait_until

LINE_RATE = 3840  # bytes a second at 38,400 baud, 8N1
ROUNDS = 4


class LineRateSender:
    """Writes one byte at a time into the pty's master, paced to the line rate."""

    def __init__(self, master):
        self.master = master
        self.sent = 0
        self._stop = threading.Event()
        flags = fcntl.fcntl(master, fcntl.F_GETFL)
        fcntl.fcntl(master, fcntl.F_SETFL, flags | os.O_NONBLOCK)  # never blocked by a full queue
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _run(self):
        start = time.monotonic()
        while not self._stop.is_set():
            due = start + self.sent / LINE_RATE
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            try:
                self.sent += os.write(self.master, bytes([self.sent & 0xFF]))
            except BlockingIOError:
                self.sent += 1  # a full queue drops it, as a UART's would
            except OSError:
                return


class DisplayLoss(ProgramTest):
    def open_save_dialog(self, session, window):
        session.click_button(window, "Save")
        return session.display.wait_window(title="Save As", pid=session.app.pid)

    def open_error_report(self, session, window):
        # /dev/full takes the file's creation and refuses its bytes: the
        # write's error reaches the standard error report.
        dialog = self.open_save_dialog(session, window)
        session.display.type_text(dialog, "/dev/full")
        session.display.key(dialog, "Return")
        try:
            session.display.wait_gone(dialog, timeout=5)
        except Timeout:
            # The file name's completion list took the first Return.
            session.display.key(dialog, "Return")
            session.display.wait_gone(dialog)
        return session.display.wait_window(title=APPLICATION_TITLE, pid=session.app.pid)

    def run_case(self, open_what):
        for round_number in range(ROUNDS):
            with self.subTest(round=round_number), self.session() as session:
                session.start()
                window = session.main_window()
                with LineRateSender(session.port.master) as sender:
                    wait_until(lambda: session.address_text() != "0000", 30, "bytes to arrive")
                    if open_what:
                        open_what(session, window)
                        since = session.address_text()
                        wait_until(lambda: session.address_text() != since, 30,
                                   "capture to go on behind the dialog")
                    sent = sender.sent
                    wait_until(lambda: sender.sent > sent + 100, 10, "the device to go on sending")
                    session.display.kill_server()
                    killed = time.monotonic()
                    code = session.wait_exit(timeout=10)
                    took = time.monotonic() - killed
                self.assertLess(took, 2.0, "the process took too long to end")
                self.assertNotEqual(code, 0)
                # The port is free for the next program at once.
                self.assertFalse(session.port.exclusive(), f"code {code} took {took}")
                fd = os.open(session.port.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                finally:
                    os.close(fd)

    def test_while_bytes_arrive(self):
        self.run_case(None)

    def test_while_bytes_arrive_with_the_save_dialog_open(self):
        self.run_case(self.open_save_dialog)

    def test_while_bytes_arrive_with_an_error_report_open(self):
        self.run_case(self.open_error_report)


if __name__ == "__main__":
    main()
