#!/usr/bin/env bash
# Set-up for a fresh Debian 12 (bookworm) or 13 (trixie) machine: installs
# what is missing, builds, and either starts Portgrab (run) or runs every
# test (test): the plain build, the linters, the build under AddressSanitizer
# and UBSan, the threaded core under ThreadSanitizer, on amd64 the build for
# arm64, and the guest suites. The package names below are the same on both
# releases. A package built on 12 installs on 13 too; one built on 13 needs
# 13's libraries.
#
# PORTGRAB_TEST_SKIP (names of test's steps, as its summary prints them)
# leaves those steps out; skipping arm64 still builds it for guest-arm64.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# To build and run (the program reads one property of the X display itself).
RUN_PACKAGES=(cmake g++ make qt6-base-dev libxcb1-dev fonts-dejavu-extra)
# To test: GoogleTest and Benchmark, a display server with a window manager,
# tools that drive and photograph windows, mount namespaces (util-linux), the
# validators of the desktop entry and metainfo, the icon renderer, and what the
# Debian package is made and checked with (dpkg-shlibdeps, readelf, the platform
# plugin that the unpacked program loads).
TEST_PACKAGES=(libgtest-dev libbenchmark-dev xvfb xauth openbox xdotool wmctrl x11-utils
  imagemagick python3 util-linux desktop-file-utils appstream librsvg2-bin dpkg-dev binutils
  qt6-qpa-plugins)
# The end-to-end tests read the window as a screen reader does: a session bus, the accessibility bus, gdbus.
TEST_PACKAGES+=(dbus-daemon at-spi2-core libglib2.0-bin)
# Debian's screen reader for the Orca test and benchmark, speaking through speech-dispatcher with espeak-ng.
TEST_PACKAGES+=(orca speech-dispatcher espeak-ng speech-dispatcher-espeak-ng)
# The driver tests boot Debian's kernel in QEMU with a busybox initramfs packed by cpio.
TEST_PACKAGES+=(busybox-static cpio)
# The guests are of this machine's kind; amd64 also builds for arm64 with
# Debian's cross compiler and arm64 libraries, and boots that build in an
# aarch64 guest (tools/aarch64-linux-gnu.cmake, tests/guest/suite.py).
MACHINE=$(dpkg --print-architecture)
case "$MACHINE" in
  amd64) TEST_PACKAGES+=(qemu-system-x86 g++-aarch64-linux-gnu qt6-base-dev:arm64 libxcb1-dev:arm64 libgtest-dev:arm64 qemu-system-arm) ;;
  arm64) TEST_PACKAGES+=(qemu-system-arm) ;;
esac
# Saving onto real file systems, made by the tests: ext4, xfs and btrfs on the
# host, vfat and exFAT in the guest.
TEST_PACKAGES+=(e2fsprogs xfsprogs btrfs-progs dosfstools exfatprogs)
# Wayland end to end (weston headless, Xwayland, Qt's Wayland platform) and the package's lintian and man checks.
TEST_PACKAGES+=(weston xwayland qt6-wayland lintian man-db)
# GNOME's compositor, headless, for the window's frame end to end (tests/e2e/test_frames.py).
TEST_PACKAGES+=(mutter)
# CPack's Debian generator finds the program's binaries with file(1); a minimal system lacks it.
TEST_PACKAGES+=(file)
# The screen-reader benchmark counts the accessibility bus's messages with dbus-monitor.
TEST_PACKAGES+=(dbus-bin)
# The linters (tools/lint.sh).
TEST_PACKAGES+=(clang-format-22 clang-tidy-22 shellcheck pyflakes3)

JOBS=$(nproc)
# The sanitizer builds: -O1 is the level the sanitizers are made for, and line
# tables are all their reports need; compiled so, they build in about half
# the time of -O2 with full debug information.
SANITIZER_BUILD=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
ARM64_BUILD=(--toolchain tools/aarch64-linux-gnu.cmake -DBUILD_TESTING=ON -DPORTGRAB_BENCH=OFF)

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -Wno-dev "$@" >/dev/null && cmake --build "$dir" -j"$JOBS"
}

# Runs under `if`, where `set -e` does not act: every step is chained.
test_build() {
  local dir=$1
  shift
  build "$dir" "$@" || return 1
  ctest --test-dir "$dir" --output-on-failure --timeout 300 -j"$JOBS" | tee "$dir/ctest.log"
}

# The aarch64 guest runs the arm64 build's tests: built here where the arm64
# step was left out, up to date already where it ran.
guest_arm64() {
  build build-arm64 "${ARM64_BUILD[@]}" && bash tests/guest/run.sh build-arm64
}

SUMMARY=()
FAILED=0
STEPS=(plain lint asan+ubsan tsan arm64 guest guest-arm64)
read -r -a SKIP <<<"${PORTGRAB_TEST_SKIP:-}"
for name in "${SKIP[@]}"; do
  [[ " ${STEPS[*]} " == *" $name "* ]] || {
    echo "PORTGRAB_TEST_SKIP: no step $name (steps: ${STEPS[*]})" >&2
    exit 2
  }
done
skipped() { [[ " ${SKIP[*]} " == *" $1 "* ]]; }

# step NAME COMMAND...: runs one build or suite; a failure is recorded, not fatal.
step() {
  local name=$1
  shift
  if skipped "$name"; then
    SUMMARY+=("$(printf '%-12s %-7s' "$name" skipped)")
    return 0
  fi
  echo "=== $name"
  local start=$SECONDS outcome
  if "$@"; then
    outcome=passed
  else
    outcome=FAILED
    FAILED=1
  fi
  # ctest's own tally, where the step ran ctest.
  local tally=""
  [ ! -f "$STEP_LOG" ] || tally=$(grep -E 'tests passed, [0-9]+ tests? failed' "$STEP_LOG" | tail -n 1 || true)
  SUMMARY+=("$(printf '%-12s %-7s %4ds  %s' "$name" "$outcome" $((SECONDS - start)) "$tally")")
}

case "${1:-}" in
  run)
    tools/packages.sh install "${RUN_PACKAGES[@]}"
    build build -DBUILD_TESTING=OFF -DPORTGRAB_BENCH=OFF
    exec build/portgrab
    ;;
  test)
    tools/packages.sh install "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    # A log left by an earlier run must not stand for this one.
    rm -f build/ctest.log build-asan/ctest.log build-tsan/ctest.log build-arm64/ctest.log
    STEP_LOG=build/ctest.log
    step plain test_build build -DBUILD_TESTING=ON -DPORTGRAB_BENCH=ON
    STEP_LOG=""
    step lint tools/lint.sh build
    STEP_LOG=build-asan/ctest.log
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      step asan+ubsan test_build build-asan "${SANITIZER_BUILD[@]}" -DBUILD_TESTING=ON -DPORTGRAB_SANITIZE=address,undefined \
        -DPORTGRAB_BENCH=OFF
    STEP_LOG=build-tsan/ctest.log
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      step tsan test_build build-tsan "${SANITIZER_BUILD[@]}" -DBUILD_TESTING=ON -DPORTGRAB_GUI=OFF -DPORTGRAB_SANITIZE=thread \
        -DPORTGRAB_BENCH=OFF
    if [ "$MACHINE" = amd64 ]; then
      # Built for arm64 here: its package is checked here, its tests run in the guest below.
      STEP_LOG=build-arm64/ctest.log
      step arm64 test_build build-arm64 "${ARM64_BUILD[@]}"
    fi
    if [ -f tests/guest/run.sh ]; then
      STEP_LOG=""
      step guest bash tests/guest/run.sh build
      if [ "$MACHINE" = amd64 ]; then
        step guest-arm64 guest_arm64
      fi
    fi
    echo "=== summary"
    printf '%s\n' "${SUMMARY[@]}"
    if ((FAILED)); then
      echo "tools/dev.sh test: FAILED"
      exit 1
    fi
    echo "tools/dev.sh test: every build passed"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
