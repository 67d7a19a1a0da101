#!/usr/bin/env bash
# Runs the real krt01-configure on Wayland against krt01-sim, in a headless Weston: the window
# must map, and a "Check" given from the keyboard must reach the emulator.
#   weston_check.sh KRT01_CONFIGURE KRT01_SIM WESTON_KEYS_MODULE
# Weston's headless back end has no input devices of its own; the module (weston_keys.cpp)
# gives the compositor a keyboard whose keys are written to a FIFO, and the compositor sends
# them to the focused window as ordinary Wayland keyboard events.
set -euo pipefail

configure=$1
sim=$2
module=$3
fail() {
  echo "FAIL: $*" >&2
  for log in weston.log ui.log sim.log; do
    [[ -s ${tmp:-}/$log ]] || continue
    echo "--- $log" >&2
    cat "$tmp/$log" >&2
  done
  exit 1
}
# shellcheck source=../../scripts/lib/xsession.sh
source "$(dirname "$0")/../../scripts/lib/xsession.sh"
xsession_require weston weston-debug
[[ -f $module ]] || fail "the keyboard module was not built: $module"
module=$(realpath "$module")  # Weston looks for a relative name in its own folder

# A compositor of our own: nothing from the caller's session may be used instead.
unset DISPLAY
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export WAYLAND_DISPLAY=krt01-test
mkfifo "$tmp/keys"
KRT01_WESTON_KEYS=$tmp/keys weston --no-config --backend=headless-backend.so \
  --socket="$WAYLAND_DISPLAY" --idle-time=0 --debug --modules="$module" \
  --log="$tmp/weston.log" 2>>"$tmp/weston.log" &
weston=$!
xsession_track $weston
for _ in $(seq 100); do
  [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] && break
  kill -0 $weston 2>/dev/null || break
  sleep 0.1
done
[[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] || fail "Weston did not start"

xsession_start_sim "$sim" --verbose --f1 12.250 --label DEMO --battery 87
KRT01_COM1="$tmp/tty" QT_QPA_PLATFORM=wayland "$configure" >"$tmp/ui.log" 2>&1 &
xsession_track $!

# Mapped: the compositor's scene graph shows the window as a top-level window.
mapped=""
for _ in $(seq 100); do
  if weston-debug scene-graph 2>/dev/null | grep -q "top-level window 'KRT-01 configure'"; then
    mapped=yes
    break
  fi
  sleep 0.2
done
[[ -n $mapped ]] || fail "the window did not map"
sleep 1  # the keyboard focus follows the mapping

key() {  # Linux key code
  echo "$1" >"$tmp/keys"
  sleep 0.1
}
KEY_TAB=15
KEY_SPACE=57
# The focus starts in F1; Tab goes F2, F3, F4, level, label, Set, Check. Space presses Check.
for _ in $(seq 7); do key $KEY_TAB; done
key $KEY_SPACE
if ! xsession_wait_log "^reply 96 bytes"; then
  grep -q "battery query" "$tmp/sim.log" || fail "the emulator got no query"
  fail "the emulator sent no full reply"
fi
if grep -q "^set " "$tmp/sim.log"; then fail "the keys pressed Set, not Check"; fi
echo "PASS: the window mapped in a headless Weston; a Check by keyboard reached the emulator"
