#!/usr/bin/env bash
# Captures the window under Xvfb after a "Check" against the emulator.
#   scripts/screenshot.sh [BUILD_DIR]   (default: build)
# Writes docs/screenshot.png at the default font and docs/screenshot-large.png at 1.5 times
# its size (QT_FONT_DPI=144).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build=$root/$build
configure=$build/app/krt01-configure
sim=$build/sim/krt01-sim
fail() {
  echo "screenshot: $*" >&2
  exit 1
}
# shellcheck source=lib/xsession.sh
source "$root/scripts/lib/xsession.sh"
xsession_require Xvfb xdotool xwininfo xwd xwdtopnm pnmtopng
for program in "$configure" "$sim"; do
  [[ -x $program ]] || fail "$program is not built"
done
xsession_start_xvfb 99
xsession_start_sim "$sim" --f1 12.250 --level-code 60 --label DEMO --battery 87 --mode 1

shoot() {  # OUTPUT [ENV...]
  local output=$1
  shift
  env KRT01_COM1="$tmp/tty" QT_QPA_PLATFORM=xcb "$@" "$configure" >"$tmp/ui.log" 2>&1 &
  local pid=$!
  local id
  id=$(xdotool search --sync --onlyvisible --name '^KRT-01 configure$' | head -1)
  sleep 0.5
  # The client area is 240 x 290 times the window's scale factor.
  local width height
  width=$(xwininfo -id "$id" | awk '/Width:/ {print $2}')
  height=$(xwininfo -id "$id" | awk '/Height:/ {print $2}')
  local x y
  x=$(awk -v w="$width" 'BEGIN {printf "%d", 45 * w / 240}')
  y=$(awk -v h="$height" 'BEGIN {printf "%d", 240 * h / 290}')
  xdotool mousemove --window "$id" "$x" "$y" click 1
  sleep 2
  xwd -silent -id "$id" | xwdtopnm -quiet | pnmtopng -quiet >"$output"
  echo "screenshot: $output (${width}x$height)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

mkdir -p "$root/docs"
shoot "$root/docs/screenshot.png"
shoot "$root/docs/screenshot-large.png" QT_FONT_DPI=144
