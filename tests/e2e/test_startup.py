"""Start-up and the ways a user or the session ends the program."""

import os
import signal

from e2e_case import ProgramTest, main
from harness import MAIN_TITLE, alt_f4, close_request


class StartUp(ProgramTest):
    def test_window_opens_at_its_place_and_size_frame_included(self):
        with self.running() as (session, window):
            self.assertEqual(session.display.title(window), MAIN_TITLE)
            self.assertEqual(session.display.pid_of(window), session.app.pid)
            outer = session.display.outer_geometry(window)
            self.assertEqual((outer.x, outer.y), (211, 165))
            self.assertEqual((outer.width, outer.height), (114, 131))
            # One window only: no report, since the pty is there as the first port.
            self.assertEqual(session.windows(), [window])
            self.assert_serial_nodes(session, ["ttyS0"])
            self.assertEqual(session.address_text(), "0000")


class Closing(ProgramTest):
    """Each way of closing is the end of a run: the program must exit with 0."""

    def test_window_manager_close_request_exits_with_0(self):
        with self.running(close=close_request):
            pass

    def test_alt_f4_exits_with_0(self):
        with self.running(close=alt_f4):
            pass

    def test_close_while_bytes_arrive_exits_with_0_and_asks_nothing(self):
        with self.running(close=close_request) as (session, _):
            session.port.send(bytes(range(256)) * 8)


class SessionEnd(ProgramTest):
    def test_termination_signals_exit_with_0_and_take_the_lock_file_away(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name), self.session() as session:
                session.start()
                session.main_window()
                if session.app.lock_folder is None:
                    self.skipTest("no /run/lock on this machine")
                # The lock file that minicom and cu look for, naming us.
                lock = os.path.join(session.app.lock_folder, "LCK..ttyS0")
                with open(lock) as text:
                    self.assertEqual(text.read(), "%10d\n" % session.app.pid)
                session.terminate(number)
                self.assertEqual(session.wait_exit(), 0)
                self.assertFalse(os.path.exists(lock), "the lock file outlived the program")


if __name__ == "__main__":
    main()
