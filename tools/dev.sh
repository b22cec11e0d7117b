#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine: installs what is missing, builds, and
# either starts Portgrab (run) or runs every test (test): the plain build, the
# build under AddressSanitizer and UBSan, and the threaded core under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# To build and run.
RUN_PACKAGES=(cmake g++ make qt6-base-dev fonts-dejavu-extra)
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
# The screen-reader benchmark counts the accessibility bus's messages with dbus-monitor.
TEST_PACKAGES+=(dbus-bin)

install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -Wno-dev "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --timeout 300 -j"$(nproc)" "$@"
}

case "${1:-}" in
  run)
    install_missing "${RUN_PACKAGES[@]}"
    build build
    exec build/portgrab
    ;;
  test)
    install_missing "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build build -DBUILD_TESTING=ON
    run_tests build
    build build-asan -DBUILD_TESTING=ON -DPORTGRAB_SANITIZE=address,undefined -DPORTGRAB_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-asan
    build build-tsan -DBUILD_TESTING=ON -DPORTGRAB_GUI=OFF -DPORTGRAB_SANITIZE=thread -DPORTGRAB_BENCH=OFF
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
