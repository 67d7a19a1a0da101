#!/usr/bin/env bash
# Renders the window icon's PNG sizes from the installed SVG; run it after changing the SVG
# and commit the PNGs. Needs rsvg-convert (Debian: librsvg2-bin).
#   app/make-icons.sh
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64; do
  rsvg-convert --width "$size" --height "$size" krt01-configure.svg \
    --output "icons/krt01-configure-$size.png"
done
