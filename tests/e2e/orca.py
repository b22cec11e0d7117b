"""Debian's Orca screen reader beside the program, and what it says.

    with Orca(session) as orca:
        orca.wait_ready()
        mark = orca.mark()
        orca.press("Insert+KP_Enter")
        orca.wait_speech(lambda text: text == "Portgrab", after=mark)

Orca writes "SPEECH OUTPUT: '...'" to its debug log for everything it says
(through speech-dispatcher, which it starts on its own). Python buffers a
log file in blocks and loses the tail when killed, but writes a terminal
line by line: so the log is a pseudo-terminal, read here as it comes.

Speech goes through speech-dispatcher with espeak-ng, as on a desktop, into
libao's null device: a desktop without a sound server would make
speech-dispatcher fail to open its audio, and Orca wait for it for good.

Orca refuses to start while another Orca of the same user runs, and
`--replace` would kill that one: it runs in a PID namespace of its own, where
it is the only Orca there is. Its settings go to the session's private home,
where it writes its defaults on its first start.
"""

import os
import re
import signal
import subprocess
import threading
import time
import tty

from processes import ManagedProcess, Timeout, wait_for_arrival

# Orca's own words for what the tests hear, where Orca 48 (Debian 13) says
# otherwise than Orca 43 (Debian 12): a role's name, and how an utterance ends.
_WORDS = {
    43: {"push button": "push button", "statusbar.": "statusbar.", "frame.": "frame.", "left shift": "left shift "},
    48: {"push button": "button", "statusbar.": "status bar.", "frame.": "frame", "left shift": "left shift"},
}

# "SPEECH OUTPUT: 'text'", then maybe " voice=name", then the voice's settings.
_SPEECH = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)? ?(?:\[?\{.*\}\]?)?$")


class Speech:
    """One thing Orca said, and when the log line came."""

    def __init__(self, number, text, at):
        self.number = number
        self.text = text
        self.at = at

    def __repr__(self):
        return f"Speech({self.text!r})"


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def installed_version():
    """The major version of the Orca installed: "43.1", or "Orca version 48.1, ..."."""
    said = subprocess.run(["orca", "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=True).stdout
    return int(re.search(r"(\d+)\.\d+", said).group(1))


def _pid_namespace_command():
    # --kill-child: Orca goes when unshare goes, however unshare was ended.
    namespace = ["--pid", "--fork", "--mount-proc", "--kill-child"]
    if os.geteuid() == 0:
        return ["unshare", *namespace]
    return ["unshare", "--user", f"--map-user={os.geteuid()}", f"--map-group={os.getegid()}", *namespace]


class Orca:
    """Orca on the session's desktop and buses; ended (TERM, then KILL) with the block."""

    def __init__(self, session, log_path=None):
        self.session = session
        self.log_path = log_path  # a copy of the whole debug log, for people to read
        self.said = []
        self.lines = []
        self._changed = threading.Condition()
        self._process = None
        self._master = None
        self._slave = None
        self._reader = None
        self._copy = None
        self.version = installed_version()

    def words(self, orca_43_words):
        """What this Orca says where Orca 43 says those words."""
        return _WORDS[48 if self.version >= 48 else 43][orca_43_words]

    def __enter__(self):
        home = self.session.display.env["HOME"]
        _write(os.path.join(home, ".config", "speech-dispatcher", "speechd.conf"),
               'AudioOutputMethod "libao"\n')
        _write(os.path.join(home, ".libao"), "default_driver=null\n")
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)  # lines as Orca writes them: no carriage returns added
        env = dict(self.session.display.env, DBUS_SESSION_BUS_ADDRESS=self.session.bus.address)
        if self.log_path:
            self._copy = open(self.log_path, "w", encoding="utf-8")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._process = ManagedProcess(
            [*_pid_namespace_command(), "orca", "--debug-file", os.ttyname(self._slave)],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            cwd=env["HOME"])
        return self

    def __exit__(self, *exc):
        self.quit()
        if self._slave is not None:
            os.close(self._slave)  # the last end of the log: the reader sees it close
            self._slave = None
        if self._reader:
            self._reader.join(10)
        if self._master is not None:
            os.close(self._master)
            self._master = None
        with self._changed:
            if self._copy:
                self._copy.close()
                self._copy = None

    def running(self):
        return self._process is not None and self._process.running()

    def quit(self, timeout=5):
        """Ends Orca as the desktop does, with SIGTERM: it says goodbye and
        leaves the registry. It handles the signal when something wakes its
        main loop (an event of a program, a key); with nothing to wake it,
        it is killed after the timeout, which loses nothing of its log."""
        if not self._process:
            return
        orca = self._orca_pid()
        for number in (signal.SIGTERM, signal.SIGKILL):
            try:
                if orca:
                    os.kill(orca, number)
                self._process.wait(timeout)
                break
            except ProcessLookupError:
                break
            except Timeout:
                continue
        self._process.__exit__(None, None, None)
        self._process = None

    def _orca_pid(self):
        """Orca's own pid, the child of unshare."""
        try:
            with open(f"/proc/{self._process.pid}/task/{self._process.pid}/children") as children:
                pids = children.read().split()
        except OSError:
            return None
        return int(pids[0]) if pids else None

    # The debug log ------------------------------------------------------------

    def _read(self):
        master = self._master
        pending = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split(b"\n")
            now = time.monotonic()
            with self._changed:
                for raw in complete:
                    line = raw.decode("utf-8", "replace")
                    self.lines.append(line)
                    if self._copy:
                        self._copy.write(line + "\n")
                    match = _SPEECH.search(line)
                    if match:
                        self.said.append(Speech(len(self.said), match.group(1), now))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def mark(self):
        """A point in what Orca said; wait_speech(after=mark) sees only later speech."""
        with self._changed:
            return len(self.said)

    def since(self, mark):
        with self._changed:
            return [speech.text for speech in self.said[mark:]]

    def wait_speech(self, condition, after, timeout=30, what="speech"):
        """The first speech after `after` whose text satisfies condition."""
        return wait_for_arrival(self._changed, self.said, after, lambda speech: condition(speech.text), timeout,
                                what, show=lambda said: f"Orca said {[speech.text for speech in said]!r}")

    def wait_said(self, text, after, timeout=30):
        return self.wait_speech(lambda said: said == text, after, timeout, repr(text))

    def log_mark(self):
        """A point in Orca's log, for took_for_dead()."""
        with self._changed:
            return len(self.lines)

    def took_for_dead(self, after_line):
        """Whether Orca 48, since that point of its log, ignored an event or
        a new application as coming from an object it believed dead."""
        with self._changed:
            return any("Ignoring defunct object: [DEAD]" in line
                       or "Ignoring object:children-changed:add due to null/dead event.any_data" in line
                       for line in self.lines[after_line:])

    def wait_log(self, pattern, after_line=0, timeout=60):
        """The first log line from after_line on that matches the regular expression."""
        compiled = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines[after_line:]:
                    if compiled.search(line):
                        return line
                if not self.running() and self._process is not None:
                    raise AssertionError(f"Orca ended; its last lines: {self.lines[-20:]!r}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Timeout(f"timed out after {timeout} s waiting for {pattern!r} in Orca's log")
                self._changed.wait(min(left, 1))

    def wait_ready(self, timeout=90):
        """Until Orca has started and greeted the user: it logs the start of
        its event loop (Orca 43: "Starting registry")."""
        self.wait_log(r"ORCA: Starting (registry|Atspi main event loop)", timeout=timeout)

    # Keys --------------------------------------------------------------------

    def press(self, *keys):
        """Keys pressed by the user, through XTEST as from a keyboard. Insert is
        Orca's modifier in its desktop layout ("Insert+KP_Enter")."""
        self.session.display.run(["xdotool", "key", *keys])
