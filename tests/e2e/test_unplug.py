"""The device goes away while the program runs (an adapter pulled out)."""

import os

from e2e_case import ProgramTest, main
from harness import wait_until


def threads(pid):
    return set(os.listdir(f"/proc/{pid}/task"))


class Unplugged(ProgramTest):
    def test_no_message_reset_works_and_the_window_still_closes(self):
        with self.running() as (session, window):
            display = session.display
            session.send_and_wait(b"\x55" * 0x20)
            before = threads(session.app.pid)

            session.port.unplug()
            # The watcher stops once it sees the hang-up: a thread ends.
            wait_until(lambda: before - threads(session.app.pid), 30,
                       "the serial watcher to end after the hang-up")
            # And the device is let go, its locks with it: with no descriptor
            # left on it, the pty is gone (once seen to take over 10 s on a
            # machine with a whole suite on every core).
            self.assertEqual(session.port.descriptors_in(session.app.pid), [])
            wait_until(lambda: not os.path.exists(session.port.slave_path), 30, "the pty to go")
            if session.app.lock_folder:
                lock = os.path.join(session.app.lock_folder, "LCK..ttyS0")
                wait_until(lambda: not os.path.exists(lock), 10, "the lock file to go with the device")

            # The window's thread goes on: Reset is handled, nothing else is shown.
            display.key(window, "space")
            session.wait_address("0000")
            self.assertEqual(session.windows(), [window])
            self.assertEqual(session.accessible().find(role="alert message"), [])


if __name__ == "__main__":
    main()
