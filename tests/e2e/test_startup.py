"""Start-up and the ways a user or the session ends the program."""

import signal

from e2e_case import ProgramTest, main
from harness import MAIN_TITLE, Timeout, wait_until


class StartUp(ProgramTest):
    def test_window_opens_at_its_place_and_size_frame_included(self):
        with self.session() as session:
            session.start()
            window = session.main_window()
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
    def test_window_manager_close_request_exits_with_0(self):
        with self.session() as session:
            session.start()
            window = session.main_window()
            session.display.close_request(window)
            self.assertEqual(session.wait_exit(), 0)

    def test_alt_f4_exits_with_0(self):
        with self.session() as session:
            session.start()
            window = session.main_window()
            # Pressed once the window has settled at its size, as a user sees it.
            def settled():
                outer = session.display.outer_geometry(window)
                return (outer.width, outer.height) == (114, 131)
            wait_until(settled, 30, "the window at its designed size")
            # Openbox, not the program, acts on Alt+F4, and on a loaded machine it
            # has been seen to miss a press while the window stayed up and idle;
            # a user presses again. The program must then exit with 0.
            for _ in range(3):
                session.display.key(window, "alt+F4")
                try:
                    self.assertEqual(session.wait_exit(10), 0)
                    return
                except Timeout:
                    self.assertTrue(session.display.viewable(window), "the window went but the program stayed")
            self.fail("Alt+F4 did not end the program")

    def test_close_while_bytes_arrive_exits_with_0_and_asks_nothing(self):
        with self.session() as session:
            session.start()
            window = session.main_window()
            session.port.send(bytes(range(256)) * 8)
            session.display.close_request(window)
            self.assertEqual(session.wait_exit(), 0)


class SessionEnd(ProgramTest):
    def test_termination_signals_exit_with_0(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name), self.session() as session:
                session.start()
                session.main_window()
                session.terminate(number)
                self.assertEqual(session.wait_exit(), 0)


if __name__ == "__main__":
    main()
