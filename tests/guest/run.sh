#!/usr/bin/env bash
# The serial component and the program on the kernel's own serial drivers, in
# QEMU guests. usage: tests/guest/run.sh BUILD_DIR
set -uo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
start=$(date +%s.%N)
python3 "$(dirname "${BASH_SOURCE[0]}")/suite.py" "$1"
status=$?
took=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
if [ "$status" -eq 0 ]; then echo "guest suite: passed in ${took} s"; else echo "guest suite: FAILED in ${took} s"; fi
exit "$status"
