"""A pseudo-terminal that stands in for a serial device.

The test writes what the device would send into the master; the program
finds the slave as its serial port. Closing the master is pulling the plug:
the slave hangs up and reads fail with EIO from then on. Like a device's
other end, the test holds no slave descriptor while the program runs: the
program takes no port that another process has open. It opens the slave
only for a look, and the pty keeps its bytes and settings in between.
"""

import contextlib
import errno
import fcntl
import os
import struct
import termios

# _IOR('T', 0x40, int), which Python's termios does not name.
_TIOCGEXCL = 0x80045440


class PtyPort:
    def __init__(self):
        self.master = None
        self.slave_path = None
        self.device = None

    def __enter__(self):
        self.master, slave = os.openpty()
        try:
            self.slave_path = os.ttyname(slave)
            self.device = os.fstat(slave).st_rdev
            # A new pty is a cooked terminal, which the program has to make raw.
            # Only echo goes, so nothing written early comes back to the master;
            # and another speed, so that the program's own setting shows.
            attrs = termios.tcgetattr(slave)
            attrs[3] &= ~(termios.ECHO | termios.ECHONL)
            attrs[4] = attrs[5] = termios.B9600
            termios.tcsetattr(slave, termios.TCSANOW, attrs)
        finally:
            os.close(slave)
        return self

    def __exit__(self, *exc):
        self.unplug()

    @contextlib.contextmanager
    def opened(self):
        """A slave descriptor of the test's, for a look; closed after it."""
        fd = os.open(self.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            yield fd
        finally:
            os.close(fd)

    def send(self, data):
        """Writes every byte; a pty blocks the writer rather than dropping."""
        view = memoryview(bytes(data))
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def unplug(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def waiting(self):
        """Bytes that have reached the terminal but that nobody has read yet."""
        with self.opened() as slave:
            return struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0" * 4))[0]

    def descriptors_in(self, pid):
        """The descriptors that process pid holds on this terminal."""
        found = []
        for entry in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.stat(f"/proc/{pid}/fd/{entry}").st_rdev == self.device:
                    found.append(int(entry))
            except OSError:
                pass  # closed meanwhile
        return found

    def lockable(self):
        """Whether another program could take the terminal's lock now."""
        with self.opened() as slave:
            try:
                fcntl.flock(slave, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            fcntl.flock(slave, fcntl.LOCK_UN)
            return True

    def exclusive(self):
        """Whether the terminal is held in exclusive mode (TIOCEXCL)."""
        try:
            with self.opened() as slave:
                return struct.unpack("i", fcntl.ioctl(slave, _TIOCGEXCL, b"\0" * 4))[0] != 0
        except OSError as error:
            if error.errno == errno.EBUSY:
                return True  # its exclusive mode keeps us out
            raise

    def line_settings(self):
        """The terminal's settings as the program left them (same tty, our fd)."""
        with self.opened() as slave:
            return termios.tcgetattr(slave)
