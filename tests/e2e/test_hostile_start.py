"""Started in a hostile environment: standard descriptors closed and no
runtime folder, or no thread left for the serial watcher."""

import contextlib
import errno
import os

from e2e_case import ProgramTest, main
from harness import APPLICATION_TITLE, wait_until
from sandbox import SandboxedProgram

WATCHER = "serial watcher"


def start_through(session, script, env):
    """Starts the program as Session.start does, through `sh -c script`,
    which ends by exec'ing "$0", the program: the pid is the program's."""
    assert session.app is None, "one program per session"
    session.app = SandboxedProgram("/bin/sh", session.folder, port_path=session.port.slave_path,
                                   env=env, args=["-c", script, session.program_path],
                                   cwd=session.display.env["HOME"])
    return session.app


def threads(pid):
    """The program's threads' names, oldest first."""
    names = []
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        with contextlib.suppress(OSError), open(f"/proc/{pid}/task/{tid}/comm") as comm:
            names.append(comm.read().strip())
    return names


def pids_cgroup_folder():
    """A folder of the pids cgroup controller that we may make groups in, or None.
    Root is exempt from RLIMIT_NPROC; a pids group refuses a new thread of
    anybody with the same EAGAIN, and holds the program alone."""
    candidates = ["/sys/fs/cgroup/pids"]  # version 1
    with contextlib.suppress(OSError), open("/sys/fs/cgroup/cgroup.subtree_control") as controllers:
        if "pids" in controllers.read().split():
            candidates.append("/sys/fs/cgroup")  # version 2
    for folder in candidates:
        if os.path.isdir(folder) and os.access(folder, os.W_OK):
            return folder
    return None


class ThreadLimit:
    """A pids cgroup that admits `tasks` threads in all; the program joins it
    before it starts, so it counts the program's threads alone."""

    def __init__(self, folder, tasks):
        self.path = os.path.join(folder, f"portgrab-e2e-{os.getpid()}")
        self.tasks = tasks

    def __enter__(self):
        os.mkdir(self.path)
        with open(os.path.join(self.path, "pids.max"), "w") as limit:
            limit.write(str(self.tasks))
        return self

    def __exit__(self, *exc):
        # The group can go once the program has: the session has ended it.
        wait_until(self._removed, 10, f"{self.path} to be removable")

    def _removed(self):
        try:
            os.rmdir(self.path)
        except OSError as error:
            return error.errno == errno.ENOENT
        return True

    def join_script(self):
        return f'echo $$ > {self.path}/cgroup.procs && exec "$0"'


class StandardDescriptorsClosed(ProgramTest):
    # With fd 2 closed, the display's connection took its number; with no
    # runtime folder the toolkit warns on its standard error as it starts, and
    # that warning went into the connection: the program then waited for ever
    # for the display's answer, with no window and the port never opened.
    def test_the_window_opens_and_captures_with_no_runtime_folder(self):
        for closed in ((2,), (0, 1, 2)):
            with self.subTest(closed=closed), self.session() as session:
                env = session.program_env()
                del env["XDG_RUNTIME_DIR"]
                closing = " ".join(f"{fd}>&-" for fd in closed)
                app = start_through(session, f'exec "$0" {closing}', env)
                window = session.main_window()
                for fd in closed:
                    self.assertEqual(os.readlink(f"/proc/{app.pid}/fd/{fd}"), "/dev/null")
                self.assertEqual(session.address_text(), "0000")
                session.port.send(b"abc")
                session.wait_address("0003")
                session.display.close_request(window)
                self.assertEqual(session.wait_exit(), 0)


class NoThreadForTheWatcher(ProgramTest):
    # The watcher could not start: the report said "Resource temporarily
    # unavailable." and the program held the port locked, reading nothing.
    def test_the_report_says_the_port_did_not_open_and_the_port_is_free(self):
        folder = pids_cgroup_folder()
        if folder is None:
            self.skipTest("needs a pids cgroup folder that we may write (root)")
        # How many threads the program has before it starts its watcher.
        with self.session() as session:
            session.start()
            window = session.main_window()
            def watching():
                names = threads(session.app.pid)
                return names if WATCHER in names else None
            before = wait_until(watching, 30, "the serial watcher to start").index(WATCHER)
            session.display.close_request(window)
            self.assertEqual(session.wait_exit(), 0)

        with ThreadLimit(folder, before) as limit, self.session() as session:
            app = start_through(session, limit.join_script(), session.program_env())
            display = session.display
            report = display.wait_window(title=APPLICATION_TITLE, pid=app.pid)
            [box] = session.accessible().find(role="alert message")
            texts = [node.name for node in box.walk() if node.role == "label"]
            self.assertEqual(texts, ["Unable to open com port (win error code: 11)"])
            # While the report is open, nothing of the port is held.
            port = session.port
            self.assertEqual(port.descriptors_in(app.pid), [])
            self.assertTrue(port.lockable())
            self.assertFalse(port.exclusive())
            self.assertNotIn(WATCHER, threads(app.pid))

            display.key(report, "Return")
            window = session.main_window()
            self.assertEqual(session.address_text(), "0000")
            # Runs without reception: bytes sent stay unread in the terminal.
            port.send(b"abc")
            wait_until(lambda: port.waiting() == 3, 10, "the bytes to reach the terminal")
            self.assertEqual(session.address_text(), "0000")
            self.assertTrue(port.lockable())
            display.close_request(window)
            self.assertEqual(session.wait_exit(), 0)


if __name__ == "__main__":
    main()
