#!/bin/sh
# The first process of a fresh-machine step's mount and pid namespaces: makes
# ROOT the root directory, with a /dev as on a machine without serial ports,
# and runs the command there with a clean environment.
#
# usage: enter_root.sh ROOT PORT DISPLAY COMMAND...
#   PORT     a pseudo-terminal to offer as /dev/ttyS0, or ""
#   DISPLAY  the number of an X display whose socket the root is given, or ""
set -eu
root=$1 port=$2 display=$3
shift 3
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
# What the tests use of the machine's devices: kvm for the guests, the loop
# devices for file-system images.
for node in null zero full random urandom tty kvm loop-control loop0 loop1 loop2 loop3 loop4 loop5 loop6 loop7; do
  [ -e "/dev/$node" ] || continue
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
# Pseudo-terminals of its own: a bound /dev/ptmx would find no pts beside it.
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
if [ -n "$port" ]; then
  touch "$root/dev/ttyS0"
  mount --bind "$port" "$root/dev/ttyS0"
fi
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
# The guests' kernels, downloaded once and kept between runs. (Debian's
# package files are kept too, but each root has its own archives folder:
# see new_root in steps.sh.)
cache=/var/cache/portgrab-guest
mkdir -p "$cache" "$root$cache"
mount --bind "$cache" "$root$cache"
if [ -n "$display" ]; then
  mkdir -p "$root/tmp/.X11-unix"
  chmod 1777 "$root/tmp/.X11-unix"
  touch "$root/tmp/.X11-unix/X$display"
  mount --bind "/tmp/.X11-unix/X$display" "$root/tmp/.X11-unix/X$display"
fi
mkdir -p "$root/.host"
cd "$root"
pivot_root . .host
cd /
umount -l /.host
rmdir /.host
exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  ${display:+DISPLAY=:$display} "$@"
