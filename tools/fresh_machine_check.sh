#!/usr/bin/env bash
# The README's set-up on a bare Debian 12, the way a newcomer meets it.
#
# In a minimal root (debootstrap --variant=minbase, plus git and certificates)
# holding a clean clone of this commit: `tools/dev.sh run` with nothing but
# the run packages, then `tools/dev.sh test`, then `run` once more, then the
# Debian package. That package is installed with apt-get into a second
# minimal root and started there. Each start is on a display of its own, with
# a /dev that holds no serial port of this machine and a pseudo-terminal as
# /dev/ttyS0, and the window must map.
#
# Only the debootstrap base is cached (a tarball per day, mirror and package
# list); everything else is installed by the project's own files every time.
# Each step enters its root in new mount and pid namespaces, through
# pivot_root, so the tests' own `unshare -m` works inside, and the step's
# mounts and processes end with it. Needs root. PORTGRAB_FRESH_KEEP=1 keeps
# the roots for a look afterwards.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=bookworm
base_packages=ca-certificates,git
cache_dir=/var/cache/portgrab-fresh
host_packages=(debootstrap xvfb x11-utils python3 git util-linux)
# Bounds on each step, in seconds, for a slow 2-core machine.
limit_debootstrap=900
limit_run=1200
limit_test=2700
limit_short=600
limit_window=60

log() { echo "fresh-machine: $*"; }
fail() {
  echo "fresh-machine: FAILED: $*" >&2
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  fail "needs root: it makes Debian roots with debootstrap and mounts inside them"
fi

missing=()
for package in "${host_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  log "installing on this machine: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# "URI SUITE COMPONENT..." for each Debian source of this machine that serves
# the release, its updates or its security fixes, in either format of apt.
host_sources() {
  local pattern="^$suite(-updates|-security)?\$"
  shopt -s nullglob
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
  local deb822=(/etc/apt/sources.list.d/*.sources)
  shopt -u nullglob
  local existing=() file
  for file in "${lists[@]}"; do [ -f "$file" ] && existing+=("$file"); done
  if ((${#existing[@]})); then
    awk -v pattern="$pattern" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
        components = ""
        for (j = i + 2; j <= NF; j++) components = components " " $j
        if ($(i + 1) ~ pattern) print $i, $(i + 1) components
      }' "${existing[@]}"
  fi
  if ((${#deb822[@]})); then
    awk -v pattern="$pattern" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = uris = suites = components = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^[ \t#]/ || index($i, ":") == 0) continue
          key = tolower(substr($i, 1, index($i, ":") - 1))
          value = substr($i, index($i, ":") + 1)
          gsub(/^[ \t]+|[ \t]+$/, "", value)
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "components") components = value
          else if (key == "enabled") enabled = tolower(value)
        }
        if (enabled == "no" || (" " types " ") !~ / deb /) next
        n = split(uris, u, /[ \t]+/); m = split(suites, s, /[ \t]+/)
        for (a = 1; a <= n; a++) for (b = 1; b <= m; b++)
          if (s[b] ~ pattern) print u[a], s[b], components
      }' "${deb822[@]}"
  fi
}

sources=$(host_sources)
mirror=$(awk -v suite="$suite" '$2 == suite { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || fail "no Debian $suite source in /etc/apt/sources.list or /etc/apt/sources.list.d"
log "mirror $mirror"

work=$(mktemp -d /var/tmp/portgrab-fresh.XXXXXX)
children=()

cleanup() {
  local status=$? pid
  trap - EXIT INT TERM
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The roots' mounts live only in the steps' namespaces, which are gone now;
  # anything still mounted under the work folder must not be deleted through.
  if findmnt -rno TARGET | grep -q "^$work"; then
    echo "fresh-machine: mounts left under $work; not deleting it" >&2
    findmnt -rno TARGET | grep "^$work" >&2
    exit 1
  fi
  if [ -n "${PORTGRAB_FRESH_KEEP:-}" ]; then
    echo "fresh-machine: the roots stay in $work (PORTGRAB_FRESH_KEEP)" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# bounded SECONDS COMMAND...: runs COMMAND in the background, ended after
# SECONDS; sets `child` to its pid. The caller waits for it.
bounded() {
  local seconds=$1
  shift
  timeout --kill-after=15 "$seconds" "$@" </dev/null &
  child=$!
  children+=("$child")
}

# finish PID WHAT: waits for a bounded command and fails with WHAT if it failed.
finish() {
  local status=0
  wait "$1" || status=$?
  ((status == 0)) || fail "$2 (exit $status$( ((status == 124)) && echo ', out of time'))"
}

# The base: a tarball per day, mirror and package list; sets `tarball`. A
# root made from it has had no project step run in it.
base_tarball() {
  local key
  key=$(printf '%s\n' "$suite" "$mirror" "$base_packages" minbase | sha256sum | cut -c1-12)
  tarball=$cache_dir/$suite-minbase-$(date -u +%Y%m%d)-$key.tar
  mkdir -p "$cache_dir"
  chmod 700 "$cache_dir"
  exec {lock}>"$cache_dir/lock"
  flock -w "$limit_debootstrap" "$lock" || fail "the base cache stayed locked"
  if [ ! -f "$tarball" ]; then
    find "$cache_dir" -name "$suite-minbase-*.tar*" -delete
    log "making the base root with debootstrap"
    local target=$work/debootstrap
    # debootstrap mounts /proc and /sys in its target: in a namespace of its
    # own those mounts cannot outlive it.
    bounded "$limit_debootstrap" unshare --mount --propagation private \
      debootstrap --variant=minbase --include="$base_packages" \
      --cache-dir=/var/cache/apt/archives "$suite" "$target" "$mirror"
    finish "$child" "debootstrap"
    tar -C "$target" --numeric-owner -cf "$tarball.part" .
    mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$target"
  fi
  exec {lock}>&-
}

# new_root DIR: a minimal root with this machine's Debian sources and resolver.
new_root() {
  mkdir "$1"
  tar -C "$1" --numeric-owner -xpf "$tarball"
  awk '{ printf "deb %s", $1; for (i = 2; i <= NF; i++) printf " %s", $i; print "" }' \
    <<<"$sources" >"$1/etc/apt/sources.list"
  rm -f "$1/etc/resolv.conf"
  cp -L /etc/resolv.conf "$1/etc/resolv.conf"
}

# Run by `sh` as the first process of the step's namespaces: $1 the root,
# $2 the pty to offer as /dev/ttyS0 (or ""), $3 the display (or ""), then the
# command. /dev is built as on a machine without serial ports.
# shellcheck disable=SC2016
enter='
set -eu
root=$1 port=$2 display=$3
shift 3
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
for node in null zero full random urandom tty kvm; do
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
mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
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
'

# in_root SECONDS ROOT PORT DISPLAY COMMAND...: a bounded step inside ROOT, in the background.
in_root() {
  local seconds=$1 root=$2 port=$3 display=$4
  shift 4
  bounded "$seconds" unshare --mount --pid --fork --kill-child --propagation private \
    sh -c "$enter" enter "$root" "$port" "$display" "$@"
}

# in_root_wait SECONDS ROOT WHAT COMMAND...: a step without display or port, waited for.
in_root_wait() {
  local seconds=$1 root=$2 what=$3
  shift 3
  log "$what"
  in_root "$seconds" "$root" "" "" "$@"
  finish "$child" "$what"
}

# A pseudo-terminal whose other end stays open until the check ends: the
# device at the first serial port that sends nothing.
python3 -c '
import os, signal, sys
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
os.close(slave)
signal.pause()
' >"$work/pty" &
children+=($!)

# start_display: Xvfb on a free display; sets `display` and `xvfb`.
start_display() {
  : >"$work/display"
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  children+=("$xvfb")
  local deadline=$((SECONDS + 30))
  until display=$(head -n 1 "$work/display") && [ -n "$display" ]; do
    kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    ((SECONDS < deadline)) || fail "Xvfb reported no display"
    sleep 0.2
  done
}

# started WHAT SECONDS ROOT COMMAND...: starts the program with COMMAND on a
# new display and pty, waits for its main window to map, then ends it.
started() {
  local what=$1 seconds=$2 root=$3
  shift 3
  local port deadline=$((SECONDS + 10))
  until port=$(head -n 1 "$work/pty") && [ -n "$port" ]; do
    ((SECONDS < deadline)) || fail "no pseudo-terminal"
    sleep 0.2
  done
  start_display
  log "$what, on display :$display with $port as /dev/ttyS0"
  in_root "$seconds" "$root" "$port" "$display" "$@"
  local program=$child
  deadline=$((SECONDS + seconds))
  until DISPLAY=:$display xwininfo -name Portgrab 2>/dev/null | grep -q 'Map State: IsViewable'; do
    if ! kill -0 "$program" 2>/dev/null; then
      finish "$program" "$what"
      fail "$what: the program ended without showing its window"
    fi
    ((SECONDS < deadline)) || fail "$what: no window within $seconds s"
    sleep 1
  done
  # The window must stay up on its own: an error report would be a second window.
  sleep 2
  kill -0 "$program" 2>/dev/null || fail "$what: the program ended after showing its window"
  # An error report is a visible top-level window of its own (the hidden
  # application window is one too, but never mapped).
  local id
  for id in $(DISPLAY=:$display xwininfo -root -children | awk '$1 ~ /^0x/ && $2 !~ /^"Portgrab"/ { print $1 }'); do
    if DISPLAY=:$display xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
      fail "$what: a second window appeared: $(DISPLAY=:$display xwininfo -id "$id" | head -n 2)"
    fi
  done
  log "$what: the window maps ($(DISPLAY=:$display xwininfo -name Portgrab | awk '/geometry/ { print $2 }'))"
  kill "$program"
  wait "$program" 2>/dev/null || true
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null || true
}

# none_installed ROOT PACKAGE...: fails if any of them is installed in ROOT.
none_installed() {
  local root=$1
  shift
  in_root_wait "$limit_short" "$root" "checking that run installed none of: $*" sh -c '
    for package in "$@"; do
      if dpkg-query -W -f="\${Status}" "$package" 2>/dev/null | grep -q "install ok installed"; then
        echo "tools/dev.sh run installed $package, which only the tests need" >&2
        exit 1
      fi
    done' none "$@"
}

start=$SECONDS
base_tarball
log "base $(basename "$tarball") ready after $((SECONDS - start)) s"

dev_root=$work/dev-root
new_root "$dev_root"
git clone --quiet --no-checkout "$repo" "$dev_root/src/portgrab"
git -C "$dev_root/src/portgrab" checkout --quiet --detach "$(git -C "$repo" rev-parse HEAD)"
log "clean clone of $(git -C "$repo" rev-parse --short HEAD) in the first root"

phase=$SECONDS
started "tools/dev.sh run on a bare system" "$limit_run" "$dev_root" \
  sh -c 'cd /src/portgrab && exec ./tools/dev.sh run'
none_installed "$dev_root" libgtest-dev libbenchmark-dev xvfb
log "run alone: $((SECONDS - phase)) s"

phase=$SECONDS
in_root_wait "$limit_test" "$dev_root" "tools/dev.sh test" sh -c 'cd /src/portgrab && exec ./tools/dev.sh test'
log "test: $((SECONDS - phase)) s"

phase=$SECONDS
started "tools/dev.sh run after test" "$limit_run" "$dev_root" \
  sh -c 'cd /src/portgrab && exec ./tools/dev.sh run'
in_root_wait "$limit_short" "$dev_root" "making the package (cpack -G DEB)" \
  sh -c 'cd /src/portgrab/build && rm -f portgrab_*.deb && cpack -G DEB'
log "run and package: $((SECONDS - phase)) s"

phase=$SECONDS
user_root=$work/user-root
new_root "$user_root"
cp "$dev_root"/src/portgrab/build/portgrab_*.deb "$user_root/root/"
in_root_wait "$limit_short" "$user_root" "installing the package into a second bare system" \
  sh -c 'cd /root && apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./portgrab_*.deb'
started "the installed portgrab" "$limit_window" "$user_root" portgrab
log "package: $((SECONDS - phase)) s"

log "passed in $((SECONDS - start)) s"
