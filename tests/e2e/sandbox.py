"""Starts the program in a private mount namespace with a /dev of our making.

Inside, /dev is a fresh tmpfs holding only what a desktop program needs,
plus the test's pty as /dev/ttyS0 (or no serial port at all), so the program
can never see or open a serial port of the machine. Files can be taken out of
its view (hidden), to run it as on a machine without some package. The
shell that builds the mounts execs the program, so the pid we started is the program's own and
signals reach it directly.
"""

import os
import subprocess

from processes import ManagedProcess

# Runs as the namespace's first process: $1 a scratch folder, $2 the pty to
# offer as the first serial port ("" for none), $3 the user to run as when
# the mounts needed a user namespace ("" as root), $4 files to take out of
# view, one a line, then the program and its args.
_SETUP = r"""
set -eu
old=$1 port=$2 user=$3 hide=$4
shift 4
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
# Each folder of a hidden file shows everything else it holds, as if the
# hidden file's package were not installed.
newline='
'
for folder in $(printf '%s\n' $hide | sed 's|/[^/]*$||' | sort -u); do
  view=$old-view
  mkdir -p "$view"
  mount --bind "$folder" "$view"
  mount -t tmpfs -o mode=755 none "$folder"
  for entry in "$view"/*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    case "$newline$hide$newline" in *"$newline$folder/$name$newline"*) continue ;; esac
    if [ -L "$entry" ]; then cp -P "$entry" "$folder/$name"; continue; fi
    if [ -d "$entry" ]; then mkdir "$folder/$name"; else touch "$folder/$name"; fi
    mount --bind "$entry" "$folder/$name"
  done
  umount -l "$view"
done
# Lock files of its own where the machine's would be (the FHS's /run/lock),
# in a folder that the test can look into.
if [ -d /run/lock ]; then
  mount --bind "$old-locks" /run/lock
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
                 cwd=None, stdout=None, stderr=None, hidden=()):
        old_dev = os.path.join(scratch_dir, "host-dev")
        os.makedirs(old_dev, exist_ok=True)
        # The program's /run/lock, where the machine has one to mount over.
        self.lock_folder = old_dev + "-locks" if os.path.isdir("/run/lock") else None
        if self.lock_folder:
            os.makedirs(self.lock_folder, exist_ok=True)
        self.program = program
        super().__init__(
            [*namespace_command(), "sh", "-c", _SETUP, "portgrab-sandbox",
             old_dev, port_path or "", _user_to_return_to(), "\n".join(hidden),
             os.path.abspath(program), *args],
            env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
            cwd=cwd or scratch_dir)
