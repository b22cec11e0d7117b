#!/usr/bin/env bash
# Renders the PNG sizes of the icon from its SVG. The PNGs are kept in the tree
# so that building and installing need no SVG renderer; run this after editing
# the SVG (package librsvg2-bin), and the icon test compares them again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 48 128; do
  mkdir -p "${size}x${size}"
  rsvg-convert -w "$size" -h "$size" portgrab.svg -o "${size}x${size}/portgrab.png"
done
