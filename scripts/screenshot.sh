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
for tool in Xvfb xdotool import xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing" >&2; exit 1; }
done
for program in "$configure" "$sim"; do
  [[ -x $program ]] || { echo "screenshot: $program is not built" >&2; exit 1; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

display=99
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

"$sim" --link "$tmp/tty" --f1 12.250 --level-code 60 --label DEMO --battery 87 --mode 1 \
  >"$tmp/sim.out" 2>"$tmp/sim.log" &
pids+=($!)
for _ in $(seq 50); do [[ -e $tmp/tty ]] && break; sleep 0.1; done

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
  import -window "$id" "$output"
  echo "screenshot: $output (${width}x$height)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

mkdir -p "$root/docs"
shoot "$root/docs/screenshot.png"
shoot "$root/docs/screenshot-large.png" QT_FONT_DPI=144
