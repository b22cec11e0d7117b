"""A pseudo-terminal that stands in for a serial device.

The test writes what the device would send into the master; the program
finds the slave as its serial port. Closing the master is pulling the plug:
the slave hangs up and reads fail with EIO from then on.
"""

import fcntl
import os
import struct
import termios

# _IOR('T', 0x40, int), which Python's termios does not name.
_TIOCGEXCL = 0x80045440


class PtyPort:
    def __init__(self):
        self.master = None
        self.slave = None
        self.slave_path = None

    def __enter__(self):
        self.master, self.slave = os.openpty()
        self.slave_path = os.ttyname(self.slave)
        # A new pty is a cooked terminal, which the program has to make raw.
        # Only echo goes, so nothing written early comes back to the master;
        # and another speed, so that the program's own setting shows.
        attrs = termios.tcgetattr(self.slave)
        attrs[3] &= ~(termios.ECHO | termios.ECHONL)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        return self

    def __exit__(self, *exc):
        self.unplug()
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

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
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def descriptors_in(self, pid):
        """The descriptors that process pid holds on this terminal."""
        device = os.fstat(self.slave).st_rdev
        found = []
        for entry in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.stat(f"/proc/{pid}/fd/{entry}").st_rdev == device:
                    found.append(int(entry))
            except OSError:
                pass  # closed meanwhile
        return found

    def lockable(self):
        """Whether another program could take the terminal's lock now."""
        try:
            fcntl.flock(self.slave, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(self.slave, fcntl.LOCK_UN)
        return True

    def exclusive(self):
        """Whether the terminal is held in exclusive mode (TIOCEXCL)."""
        return struct.unpack("i", fcntl.ioctl(self.slave, _TIOCGEXCL, b"\0" * 4))[0] != 0

    def line_settings(self):
        """The terminal's settings as the program left them (same tty, our fd)."""
        return termios.tcgetattr(self.slave)
