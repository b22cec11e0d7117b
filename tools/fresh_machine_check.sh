#!/usr/bin/env bash
# The README's set-up on a bare Debian 12, the way a newcomer meets it. CI's
# run of every test is the test step here.
#
# In a minimal root (debootstrap --variant=minbase, plus git and certificates)
# holding a clean clone of this commit: `tools/dev.sh run` with nothing but
# the run packages, then `tools/dev.sh test`, then `run` once more, then the
# Debian package. That package is installed with apt-get into a second
# minimal root and started there. Each start is on a display of its own, with
# a /dev that holds no serial port of this machine and a pseudo-terminal as
# /dev/ttyS0, and the window must map.
#
# Only downloads are kept between runs: the debootstrap base (a tarball per
# day, mirror and package list), Debian's package files and the guests'
# kernel. Everything else is installed by the project's own files every time.
# Each step enters its root in new mount and pid namespaces, through
# pivot_root (fresh_machine/enter_root.sh), so the tests' own `unshare -m`
# works inside, and the step's mounts and processes end with it. Needs root.
# PORTGRAB_FRESH_KEEP=1 keeps the roots for a look afterwards.
set -euo pipefail

tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$tools")
suite=bookworm
base_packages=ca-certificates,git
cache_dir=/var/cache/portgrab-fresh
# Bounds on each step, in seconds, for a slow 2-core machine.
limit_debootstrap=900
limit_run=1200
limit_test=2700
limit_short=600
limit_window=60
# What the steps are made of: log, fail, base_tarball, new_root, started,
# in_root_wait, none_installed.
# shellcheck source-path=SCRIPTDIR source=fresh_machine/steps.sh
. "$tools/fresh_machine/steps.sh"

[ "$(id -u)" -eq 0 ] || fail "needs root: it makes Debian roots with debootstrap and mounts inside them"
"$tools/packages.sh" install debootstrap xvfb x11-utils python3 git util-linux

# This machine's Debian sources for the release, its updates and its security
# fixes, as apt itself reads them: "deb URI SUITE COMPONENT" lines.
# shellcheck disable=SC2016 # apt's own $(FIELD) placeholders
sources=$(apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
  'Target-Of: deb' 'Identifier: Packages' | awk -v suite="$suite" '$3 ~ "^" suite "(-updates|-security)?$"' | sort -u)
mirror=$(awk -v suite="$suite" '$3 == suite { print $2; exit }' <<<"$sources")
[ -n "$mirror" ] || fail "apt knows no Debian $suite source on this machine"
log "mirror $mirror"

work=$(mktemp -d /var/tmp/portgrab-fresh.XXXXXX)
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The device at the first serial port of each start, until the check ends.
"$tools/fresh_machine/hold_pty.py" >"$work/pty" &
children+=($!)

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
