#!/usr/bin/env bash
# The README's set-up on bare Debian systems, the way a newcomer meets it.
# CI's run of every test is the test step here.
#
#   tools/fresh_machine_check.sh [--skip RELEASE:STEP[,STEP...]]... [RELEASE...]
#
# RELEASE: bookworm, trixie, or both (the default). --skip leaves steps of
# `tools/dev.sh test` (as its summary names them) out on that release
# (dev.sh's PORTGRAB_TEST_SKIP), to fit CI's time; a step may not be left
# out on every release checked.
#
# For each release, Debian 12 (bookworm) and 13 (trixie), oldest first: in a
# minimal root (debootstrap --variant=minbase, plus git and certificates)
# holding a clean clone of this commit, `tools/dev.sh run` with nothing but
# the run packages, then `tools/dev.sh test`, then `run` once more, then the
# Debian package. That package is installed with apt-get into a second
# minimal root of the same release and started there, and into one of each
# newer release checked in the same run (the package built on 12 is for 13
# too; the one built on 13 is for 13 only). Each start is on a display of its
# own, with a /dev that holds no serial port of this machine and a
# pseudo-terminal as /dev/ttyS0, and the window must map. A release that
# fails does not stop the next; the check fails if any did.
#
# The releases' roots use this machine's Debian sources (those of its own
# release, its updates and its security fixes), each renamed for the release.
# Only downloads are kept between runs: the debootstrap base (a tarball per
# day, release, mirror and package list), Debian's package files (one store
# for every release, see new_root in fresh_machine/steps.sh) and the guests'
# kernels. Everything else is installed by the project's own files every
# time. Each step enters its root in new mount and pid namespaces, through
# pivot_root (fresh_machine/enter_root.sh), so the tests' own `unshare -m`
# works inside, and the step's mounts and processes end with it. Needs root.
# PORTGRAB_FRESH_KEEP=1 keeps the roots for a look afterwards.
set -euo pipefail

tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$tools")
# The releases this check knows, oldest first.
known_releases=(bookworm trixie)
base_packages=ca-certificates,git
cache_dir=/var/cache/portgrab-fresh
# Debian's package files that the roots downloaded, of every release.
archives=$cache_dir/archives
# Bounds on each step, in seconds, for a slow 2-core machine.
limit_debootstrap=900
limit_run=1200
limit_test=2700
limit_short=600
limit_window=60
# What the steps are made of: log, fail, cleanup, keep_debs, base_tarball,
# new_root, started, in_root_wait, none_installed.
# shellcheck source-path=SCRIPTDIR source=fresh_machine/steps.sh
. "$tools/fresh_machine/steps.sh"

suite=""
asked=()
declare -A skip=()
while (($#)); do
  case $1 in
    --skip)
      if (($# < 2)) || [[ $2 != ?*:?* ]]; then fail "--skip takes RELEASE:STEP[,STEP...]"; fi
      skip[${2%%:*}]+=" ${2#*:}"
      shift 2
      ;;
    -*) fail "usage: $0 [--skip RELEASE:STEP[,STEP...]]... [RELEASE...]" ;;
    *)
      [[ " ${known_releases[*]} " == *" $1 "* ]] || fail "unknown release $1 (known: ${known_releases[*]})"
      asked+=("$1")
      shift
      ;;
  esac
done
((${#asked[@]})) || asked=("${known_releases[@]}")
# In the order of their age, whatever the order asked.
releases=()
for release in "${known_releases[@]}"; do
  [[ " ${asked[*]} " != *" $release "* ]] || releases+=("$release")
done
# What is left out must be a step, of a release checked, and run on another.
read -r -a steps <<<"$(sed -n 's/^STEPS=(\(.*\))$/\1/p' "$repo/tools/dev.sh")"
for release in "${!skip[@]}"; do
  [[ " ${releases[*]} " == *" $release "* ]] || fail "--skip names $release, which is not checked"
  skip[$release]=$(tr ',' ' ' <<<"${skip[$release]}" | xargs)
  for step in ${skip[$release]}; do
    [[ " ${steps[*]} " == *" $step "* ]] || fail "--skip: tools/dev.sh test has no step $step (steps: ${steps[*]})"
    runs=0
    for other in "${releases[@]}"; do
      [[ " ${skip[$other]:-} " == *" $step "* ]] || runs=1
    done
    ((runs)) || fail "--skip leaves $step out on every release checked"
  done
done

[ "$(id -u)" -eq 0 ] || fail "needs root: it makes Debian roots with debootstrap and mounts inside them"
"$tools/packages.sh" install debootstrap xvfb x11-utils python3 git util-linux

# This machine's Debian sources for its release, its updates and its
# security fixes, as apt itself reads them: "deb URI SUITE COMPONENT" lines.
# shellcheck source=/dev/null
own_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$own_suite" ] || fail "this machine's /etc/os-release names no release"
# shellcheck disable=SC2016 # apt's own $(FIELD) placeholders
own_sources=$(apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
  'Target-Of: deb' 'Identifier: Packages' | awk -v suite="$own_suite" '$3 ~ "^" suite "(-updates|-security)?$"' | sort -u)
[ -n "$own_sources" ] || fail "apt knows no Debian $own_suite source on this machine"

mkdir -p "$archives"
chmod 700 "$cache_dir"
top=$(mktemp -d /var/tmp/portgrab-fresh.XXXXXX)
work=$top
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The device at the first serial port of each start, until the check ends.
"$tools/fresh_machine/hold_pty.py" >"$top/pty" &
children+=($!)
mkdir "$top/debs"
commit=$(git -C "$repo" rev-parse HEAD)

# check_release: every step for `suite`, in a subshell of its own, whose
# failure ends only it. Its package goes to $top/debs/$suite, the ctest
# tallies of its test step to $top/$suite.tally.
check_release() {
  children=()
  work=$top/$suite
  mkdir "$work"
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # The same mirrors as this machine's, with the release's own suites.
  sources=$(awk -v own="$own_suite" -v suite="$suite" '{ sub("^" own, suite, $3); print }' <<<"$own_sources")
  mirror=$(awk -v suite="$suite" '$3 == suite { print $2; exit }' <<<"$sources")
  log "mirror $mirror"

  local start=$SECONDS phase
  base_tarball
  log "base $(basename "$tarball") ready after $((SECONDS - start)) s"

  local dev_root=$work/dev-root
  new_root "$dev_root"
  git clone --quiet --no-checkout "$repo" "$dev_root/src/portgrab"
  git -C "$dev_root/src/portgrab" checkout --quiet --detach "$commit"
  log "clean clone of $(git -C "$repo" rev-parse --short "$commit") in the first root"

  phase=$SECONDS
  started "tools/dev.sh run on a bare system" "$limit_run" "$dev_root" \
    sh -c 'cd /src/portgrab && exec ./tools/dev.sh run'
  none_installed "$dev_root" libgtest-dev libbenchmark-dev xvfb
  log "run alone: $((SECONDS - phase)) s"

  phase=$SECONDS
  # A failed test step leaves the package steps to run, then fails the release.
  log "tools/dev.sh test${skip[$suite]:+, leaving out ${skip[$suite]}}"
  in_root "$limit_test" "$dev_root" "" "" \
    env PORTGRAB_TEST_SKIP="${skip[$suite]:-}" sh -c 'cd /src/portgrab && exec ./tools/dev.sh test'
  local test_status=0
  wait "$child" || test_status=$?
  # "BUILD-FOLDER N% tests passed, F tests failed out of T", a line each.
  (cd "$dev_root/src/portgrab" && grep -H -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' build*/ctest.log) |
    sed 's#/ctest.log:# #' >"$top/$suite.tally" || true
  log "test: $((SECONDS - phase)) s"

  phase=$SECONDS
  started "tools/dev.sh run after test" "$limit_run" "$dev_root" \
    sh -c 'cd /src/portgrab && exec ./tools/dev.sh run'
  in_root_wait "$limit_short" "$dev_root" "making the package (cpack -G DEB)" \
    sh -c 'cd /src/portgrab/build && rm -f portgrab_*.deb && cpack -G DEB'
  mkdir "$top/debs/$suite"
  cp "$dev_root"/src/portgrab/build/portgrab_*.deb "$top/debs/$suite/"
  log "run and package: $((SECONDS - phase)) s"

  # The package of this release, then those of the older ones checked before.
  local made older=()
  for made in "${releases[@]}"; do
    [ "$made" != "$suite" ] || break
    older+=("$made")
  done
  for made in "$suite" "${older[@]}"; do
    [ -d "$top/debs/$made" ] || {
      log "no package made on $made to install"
      continue
    }
    phase=$SECONDS
    local user_root=$work/user-root-$made
    new_root "$user_root"
    cp "$top/debs/$made"/portgrab_*.deb "$user_root/root/"
    in_root_wait "$limit_short" "$user_root" "installing the package made on $made into a bare system" \
      sh -c 'cd /root && apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ./portgrab_*.deb'
    started "the installed portgrab made on $made" "$limit_window" "$user_root" portgrab
    log "package made on $made: $((SECONDS - phase)) s"
  done
  ((test_status == 0)) || fail "tools/dev.sh test (exit $test_status$( ((test_status == 124)) && echo ', out of time'))"
  log "passed in $((SECONDS - start)) s"
}

summary=()
failed=0
for suite in "${releases[@]}"; do
  release_start=$SECONDS
  status=0
  (check_release) || status=$?
  outcome=passed
  ((status == 0)) || { outcome=FAILED failed=1; }
  summary+=("$(printf '%-10s %-7s %5ds' "$suite" "$outcome" $((SECONDS - release_start)))")
done
suite=""
# The store keeps what each release's roots last installed.
((failed)) || prune_archives "${known_releases[@]}"

echo "=== fresh-machine summary"
passed_tests=0 failed_tests=0
for line in "${summary[@]}"; do
  echo "$line"
  release=${line%% *}
  while read -r build _ _ _ failures _ _ _ _ total; do
    passed_tests=$((passed_tests + total - failures))
    failed_tests=$((failed_tests + failures))
    printf '           %-11s %4d of %4d tests passed\n' "$build" $((total - failures)) "$total"
  done < <(cat "$top/$release.tally" 2>/dev/null)
done
# One line for CI, every release's ctest runs counted.
echo "fresh-machine: $passed_tests passed, $failed_tests failed"
((failed == 0))
