#!/bin/busybox sh
# shellcheck shell=dash
# (busybox's ash, which ShellCheck reads as the dash it is close to)
# The guest's first process: loads the drivers, runs the test programs with
# the filters the host put on the command line, and hands the exit code back
# on a port of its own.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /tmp
mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
mount -t debugfs debugfs /sys/kernel/debug  # usbmon's text interface

# A value of the host's portgrab.NAME=... on the kernel command line.
setting() { sed -n "s/.* portgrab\.$1=\([^ ]*\).*/\1/p" /proc/cmdline | tr ',' ' '; }
# Loads a module with those it needs: the paths in /modules/NAME, in order.
load() {
  while read -r path; do
    module=$(basename "$path" .ko | tr - _)
    [ -e "/sys/module/$module" ] || insmod "$path" || echo "insmod $path failed" >&2
  done <"/modules/$1"
}
for module in $(setting modules); do load "$module"; done

# Waits up to $2 hundredths of a second for the file $1.
await() {
  n=0
  while [ ! -e "$1" ] && [ "$n" -lt "$2" ]; do usleep 10000; n=$((n + 1)); done
  [ -e "$1" ]
}
port() {
  for p in /sys/class/virtio-ports/*; do [ "$(cat "$p/name" 2>/dev/null)" = "$1" ] && echo "/dev/${p##*/}"; done
}

await /dev/hvc0 1000 && exec >/dev/hvc0 2>&1
n=0
while [ -z "$(port portgrab.result)" ] && [ "$n" -lt 1000 ]; do usleep 10000; n=$((n + 1)); done
result=$(port portgrab.result)
status=0
for node in $(setting await); do
  await "$node" 2000 || { echo "no $node"; status=1; }
done
echo "guest up after $(cut -d' ' -f1 /proc/uptime) s"

mkdir -m 0700 /tmp/runtime  # Qt wants its runtime folder private
export HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen PORTGRAB_PROGRAM=/portgrab/portgrab
export LANG=C.UTF-8  # as a desktop session sets it: Qt warns in any other
for filter in $(setting run); do
  /portgrab/portgrab_guest_test --gtest_filter="$filter" --gtest_color=no --gtest_output=xml:/tmp/run.xml || status=1
  # A filter that matches nothing must not pass.
  grep -q '<testsuites tests="0"' /tmp/run.xml && { echo "no test matched $filter"; status=1; }
done

echo "exit $status"
echo "exit $status" >"$result"
sync
reboot -f
