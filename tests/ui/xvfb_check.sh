#!/usr/bin/env bash
# Runs the real krt01-configure against krt01-sim on a private Xvfb display and drives it with
# real X input: a "Check" must show the emulator's values, a typed "Set" must reach it.
#   xvfb_check.sh KRT01_CONFIGURE KRT01_SIM
set -euo pipefail

configure=$1
sim=$2
fail() {
  echo "FAIL: $*" >&2
  if [[ -f ${tmp:-}/sim.log ]]; then
    echo "--- emulator log" >&2
    cat "$tmp/sim.log" >&2
  fi
  exit 1
}
# shellcheck source=../../scripts/lib/xsession.sh
source "$(dirname "$0")/../../scripts/lib/xsession.sh"
xsession_require Xvfb xdotool xclip xwininfo xprop
xsession_start_xvfb 120
xsession_start_sim "$sim" --verbose --f1 12.250 --level-code 60 --label DEMO --battery 87 \
  --number 4

KRT01_COM1="$tmp/tty" QT_QPA_PLATFORM=xcb "$configure" >"$tmp/ui.log" 2>&1 &
xsession_track $!
id=$(timeout 20 xdotool search --sync --onlyvisible --name 'KRT-01' | head -1) ||
  fail "no window appeared"
name=$(xdotool getwindowname "$id")
[[ $name == "KRT-01 configure" ]] || fail "window name is '$name'"
# Desktops match the window to its desktop entry (StartupWMClass) by its class.
class=$(xprop -id "$id" WM_CLASS)
[[ $class == 'WM_CLASS(STRING) = "krt01-configure", "krt01-configure"' ]] ||
  fail "the window's class is $class"
sleep 0.5

width=$(xwininfo -id "$id" | awk '/Width:/ {print $2}')
height=$(xwininfo -id "$id" | awk '/Height:/ {print $2}')
# Controls sit where the 240 x 290 arrangement puts them, scaled to the window.
at() {  # X Y in the 240 x 290 arrangement -> window pixels
  awk -v x="$1" -v y="$2" -v w="$width" -v h="$height" \
    'BEGIN {printf "%d %d", x * w / 240, y * h / 290}'
}
click() {  # X Y
  # shellcheck disable=SC2046
  xdotool mousemove --window "$id" $(at "$1" "$2") click 1
}
read_field() {  # X Y: select the field's text and copy it, as a user would
  click "$1" "$2"
  xdotool key ctrl+a ctrl+c
  sleep 0.2
  xclip -o -selection clipboard 2>/dev/null || true
}

F1="55 18"
F2="55 44"
LABEL="100 152"
NUMBER="195 212"
CHECK="45 240"
SEND="45 212"

click $CHECK
f1=""
for _ in $(seq 40); do
  sleep 0.25
  f1=$(read_field $F1)
  [[ $f1 == "12,250" ]] && break
done
[[ $f1 == "12,250" ]] || fail "F1 shows '$f1' after Check, not '12,250'"
label=$(read_field $LABEL)
[[ $label == "DEMO            " ]] || fail "the label shows '$label'"
number=$(read_field $NUMBER)
[[ $number == "4" ]] || fail "the number shows '$number'"

# Type 33,125 into F2 (the mask steps over the comma) and press Set while F2 has the focus.
click $F2
xdotool key Home
xdotool type --delay 50 33125
click $SEND
xsession_wait_log "set F2 33,125" || fail "the emulator did not get F2 33,125"
sleep 1  # the write exchange waits up to 584 ms for the generator's reply
f2=$(read_field $F2)
[[ $f2 == "33,125" ]] || fail "F2 shows '$f2' after Set"
echo "PASS: Check showed the emulator's values; a typed Set reached it"
