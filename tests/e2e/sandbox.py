"""Starts the program in a private mount namespace with a /dev of our making.

Inside, /dev is a fresh tmpfs holding only what a desktop program needs,
plus the test's pty as /dev/ttyS0 (or no serial port at all), so the program
can never see or open a serial port of the machine. The shell that builds the
mounts execs the program, so the pid we started is the program's own and
signals reach it directly.
"""

import os
import subprocess

from processes import ManagedProcess

# Runs as the namespace's first process: $1 a scratch folder, $2 the pty to
# offer as the first serial port ("" for none), $3 the user to run as when
# the mounts needed a user namespace ("" as root), then the program and its args.
_SETUP = r"""
set -eu
old=$1 port=$2 user=$3
shift 3
mount --rbind /dev "$old"
mount -t tmpfs -o mode=755,nosuid none /dev
for node in null zero full random urandom tty ptmx; do
  touch "/dev/$node"
  mount --bind "$old/$node" "/dev/$node"
done
mkdir /dev/pts /dev/shm
mount --rbind "$old/pts" /dev/pts
mount -t tmpfs -o mode=1777,nosuid,nodev none /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
if [ -n "$port" ]; then
  touch /dev/ttyS0
  mount --bind "$old${port#/dev}" /dev/ttyS0
fi
# Nothing of the machine's /dev stays reachable.
umount -l "$old"
if [ -n "$user" ]; then
  # Be ourselves again, not root of the namespace: D-Bus peers check the uid.
  exec unshare --map-user="${user%:*}" --map-group="${user#*:}" "$@"
fi
exec "$@"
"""


def namespace_command():
    if os.geteuid() == 0:
        return ["unshare", "--mount", "--propagation", "private"]
    # A user namespace in which we are root lets us mount.
    return ["unshare", "--map-root-user", "--mount", "--propagation", "private"]


def _user_to_return_to():
    return "" if os.geteuid() == 0 else f"{os.geteuid()}:{os.getegid()}"


class SandboxedProgram(ManagedProcess):
    """The program, running in its own mount namespace; ended when the block ends."""

    def __init__(self, program, scratch_dir, port_path=None, env=None, args=(),
                 cwd=None, stdout=None, stderr=None):
        old_dev = os.path.join(scratch_dir, "host-dev")
        os.makedirs(old_dev, exist_ok=True)
        self.program = program
        super().__init__(
            [*namespace_command(), "sh", "-c", _SETUP, "portgrab-sandbox",
             old_dev, port_path or "", _user_to_return_to(), os.path.abspath(program), *args],
            env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
            cwd=cwd or scratch_dir)
