"""Processes that never outlive the test, and waiting on conditions.

Some helpers daemonise (the accessibility bus launcher and registry are
started by D-Bus activation and leave their parent). Making the test a child
subreaper keeps every such orphan our child, so teardown can find, end and
reap it.
"""

import ctypes
import os
import signal
import subprocess
import time

_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)


class Timeout(AssertionError):
    pass


def wait_until(condition, timeout, what, interval=0.05):
    """Polls condition() until it returns something truthy; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise Timeout(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def wait_for_arrival(changed, arrived, after, accept, timeout, what, show=repr):
    """The first item of arrived[after:] that accept() takes, waiting on the
    condition `changed`, which guards the list and is notified as items
    arrive. On a timeout, the message shows the last items with show()."""
    deadline = time.monotonic() + timeout
    with changed:
        while True:
            for item in arrived[after:]:
                if accept(item):
                    return item
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout(f"timed out after {timeout} s waiting for {what}; "
                              f"since: {show(arrived[after:][-12:])}")
            changed.wait(left)


def become_subreaper():
    if _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def _end_with_parent():
    # Runs in the child before exec: should the test itself be killed, its
    # X server, window manager and program go with it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


# Pids that a ManagedProcess waits for itself; nobody else may reap them.
_MANAGED = set()


def _parents():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
    return parents


def _environment_holds(pid, marker):
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return marker.encode() in environ.read()
    except OSError:
        return False


def processes_of(marker):
    """Our descendants whose environment holds `marker` (the session's folder),
    other than those a ManagedProcess looks after. Taken before teardown, while
    they still live: the helpers that D-Bus activates are among them."""
    parents = _parents()
    found, frontier = set(), {os.getpid()}
    while frontier:
        frontier = {pid for pid, parent in parents.items() if parent in frontier}
        found |= frontier
    return {pid for pid in found - _MANAGED if _environment_holds(pid, marker)}


def _gone(pid):
    """True once pid has ended and been reaped, by us or by its own parent."""
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == pid
    except ChildProcessError:
        return not os.path.exists(f"/proc/{pid}")


def end_processes(pids):
    remaining = set(pids)
    for number, grace in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        for pid in remaining:
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while remaining and time.monotonic() < deadline:
            remaining = {pid for pid in remaining if not _gone(pid)}
            time.sleep(0.02)
        if not remaining:
            return


class ManagedProcess:
    """A subprocess.Popen that is ended (TERM, then KILL) when the block ends."""

    def __init__(self, args, **popen_args):
        self.args = args
        self.popen = subprocess.Popen(args, preexec_fn=_end_with_parent, **popen_args)
        _MANAGED.add(self.popen.pid)

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        """Waits for the exit and returns the exit code (negative: the signal)."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Timeout(f"{self.args[0]} did not exit within {timeout} s") from None

    def signal(self, number):
        if self.running():
            self.popen.send_signal(number)

    def stop(self):
        if self.running():
            self.popen.terminate()
            try:
                self.popen.wait(5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        _MANAGED.discard(self.popen.pid)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        for stream in (self.popen.stdin, self.popen.stdout, self.popen.stderr):
            if stream:
                stream.close()
