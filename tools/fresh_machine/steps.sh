# shellcheck shell=bash disable=SC2154 # the settings are the check's
# What the steps of tools/fresh_machine_check.sh are made of; sourced by it,
# whose settings they read (tools, cache_dir, archives, base_packages, the
# limits, and for the release being checked: suite, mirror, sources). The
# check's folder is `top`, the release's is `work`; every process started in
# the background goes into `children`, which are ended on the way out.

children=()

log() { echo "fresh-machine${suite:+ [$suite]}: $*"; }
fail() {
  echo "fresh-machine${suite:+ [$suite]}: FAILED: $*" >&2
  exit 1
}

cleanup() {
  local status=$? pid root
  trap - EXIT INT TERM
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  # What the roots downloaded stays for the next run, whatever the outcome;
  # what a release's roots installed, when it passed, until it passes again.
  local roots=()
  for root in "$work"/*-root*; do
    [ -d "$root/var/cache/apt/archives" ] || continue
    keep_debs "$root/var/cache/apt/archives" "$archives"
    roots+=("$root")
  done
  if ((status == 0)) && [ -n "$suite" ] && ((${#roots[@]})); then
    for root in "${roots[@]}"; do installed_debs "$root"; done | LC_ALL=C sort -u >"$cache_dir/archives-$suite.list"
  fi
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

# debs FOLDER: the names of the package files in FOLDER, sorted.
debs() { find "$1" -maxdepth 1 -name '*.deb' -printf '%f\n' | LC_ALL=C sort; }

# keep_debs FROM TO: puts into TO the package files of FROM that it lacks.
# apt only ever renames a complete file into its archives, never writes into
# one there, so a file may be one inode in both folders; where they are on
# different file systems it is copied, and renamed into place complete.
keep_debs() {
  local from=$1 to=$2 new name
  mapfile -t new < <(LC_ALL=C comm -23 <(debs "$from") <(debs "$to"))
  ((${#new[@]})) || return 0
  (cd "$from" && cp -l -t "$to" -- "${new[@]}" 2>/dev/null) || true
  for name in "${new[@]}"; do
    [ -e "$to/$name" ] || { cp "$from/$name" "$to/.$name.part" && mv "$to/.$name.part" "$to/$name"; } ||
      log "could not keep $name"
  done
}

# installed_debs ROOT: the names that apt gives the package files of what
# is installed in ROOT (an epoch's colon written %3a).
installed_debs() {
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package}_${Version}_${Architecture}.deb\n' |
    awk '$1 == "ii" { gsub(":", "%3a", $2); print $2 }'
}

# prune_archives RELEASE...: removes from the store the package files that
# none of the releases' last passing runs installed; nothing while a release
# has not passed yet, whose files are not known.
prune_archives() {
  local release lists=() name
  for release in "$@"; do
    [ -f "$cache_dir/archives-$release.list" ] || return 0
    lists+=("$cache_dir/archives-$release.list")
  done
  while read -r name; do
    rm -f "${archives:?}/$name"
  done < <(LC_ALL=C comm -23 <(debs "$archives") <(LC_ALL=C sort -u "${lists[@]}"))
}

# base_tarball: the base, made once a day for a mirror and package list; sets
# `tarball`. A root made from it has had no project step run in it.
base_tarball() {
  local key
  key=$(printf '%s\n' "$suite" "$mirror" "$base_packages" minbase | sha256sum | cut -c1-12)
  tarball=$cache_dir/$suite-minbase-$(date -u +%Y%m%d)-$key.tar
  exec {lock}>"$cache_dir/$suite.lock"
  flock -w "$limit_debootstrap" "$lock" || fail "the base cache stayed locked"
  if [ ! -f "$tarball" ]; then
    find "$cache_dir" -maxdepth 1 -name "$suite-minbase-*.tar*" -delete
    log "making the base root with debootstrap"
    local target=$work/debootstrap
    # Its package files, like a root's, in a folder of its own (see new_root).
    mkdir -p "$work/debootstrap-archives"
    keep_debs "$archives" "$work/debootstrap-archives"
    # debootstrap mounts /proc and /sys in its target: in a namespace of its
    # own those mounts cannot outlive it.
    bounded "$limit_debootstrap" unshare --mount --propagation private \
      debootstrap --variant=minbase --include="$base_packages" \
      --cache-dir="$work/debootstrap-archives" "$suite" "$target" "$mirror"
    local status=0
    wait "$child" || status=$?
    keep_debs "$work/debootstrap-archives" "$archives"
    rm -rf "$work/debootstrap-archives"
    ((status == 0)) || fail "debootstrap (exit $status)"
    tar -C "$target" --numeric-owner -cf "$tarball.part" .
    mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$target"
  fi
  exec {lock}>&-
}

# new_root DIR: a minimal root with this machine's Debian sources (renamed
# for the release) and resolver. Its apt has archives of its own, filled with
# the package files that earlier roots of either release downloaded, each
# checked by the apt that downloaded it. apt takes a file there only by its
# exact name (package, version, architecture) and size, and the Debian archive
# never gives one name two different files: a file that both releases have is
# the same file. So no root takes the other release's packages, waits for
# another's lock on the archives, or finds a half-written file in them.
new_root() {
  mkdir "$1"
  tar -C "$1" --numeric-owner -xpf "$tarball"
  printf '%s\n' "$sources" >"$1/etc/apt/sources.list"
  rm -f "$1/etc/resolv.conf"
  cp -L /etc/resolv.conf "$1/etc/resolv.conf"
  keep_debs "$archives" "$1/var/cache/apt/archives"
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
# new display, with the held pseudo-terminal ($top/pty) as its port; waits
# for its main window to map, and for no second window to come; then ends it.
started() {
  local what=$1 seconds=$2 root=$3
  shift 3
  local port deadline=$((SECONDS + 10))
  until port=$(head -n 1 "$top/pty") && [ -n "$port" ]; do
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
