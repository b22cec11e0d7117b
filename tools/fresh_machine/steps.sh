# shellcheck shell=bash disable=SC2154 # the settings are the check's
# What the steps of tools/fresh_machine_check.sh are made of; sourced by it,
# whose settings they read (tools, suite, mirror, sources, base_packages,
# cache_dir, the limits). The check's work folder is `work`; every process
# started in the background goes into `children`, which are ended on the way out.

children=()

log() { echo "fresh-machine: $*"; }
fail() {
  echo "fresh-machine: FAILED: $*" >&2
  exit 1
}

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

# base_tarball: the base, made once a day for a mirror and package list; sets
# `tarball`. A root made from it has had no project step run in it.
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
  printf '%s\n' "$sources" >"$1/etc/apt/sources.list"
  rm -f "$1/etc/resolv.conf"
  cp -L /etc/resolv.conf "$1/etc/resolv.conf"
}

# in_root SECONDS ROOT PORT DISPLAY COMMAND...: a bounded step inside ROOT, in the background.
in_root() {
  local seconds=$1 root=$2 port=$3 display=$4
  shift 4
  bounded "$seconds" unshare --mount --pid --fork --kill-child --propagation private \
    sh "$tools/fresh_machine/enter_root.sh" "$root" "$port" "$display" "$@"
}

# in_root_wait SECONDS ROOT WHAT COMMAND...: a step without display or port, waited for.
in_root_wait() {
  local seconds=$1 root=$2 what=$3
  shift 3
  log "$what"
  in_root "$seconds" "$root" "" "" "$@"
  finish "$child" "$what"
}

# none_installed ROOT PACKAGE...: fails if any of them is installed in ROOT.
none_installed() {
  local root=$1 installed
  shift
  installed=$(comm -23 <(printf '%s\n' "$@" | sort) \
    <(chroot "$root" /src/portgrab/tools/packages.sh missing "$@" | sort) | paste -sd ' ')
  [ -z "$installed" ] || fail "tools/dev.sh run installed $installed, which only the tests need"
}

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
# new display, with the held pseudo-terminal ($work/pty) as its port; waits
# for its main window to map, and for no second window to come; then ends it.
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
