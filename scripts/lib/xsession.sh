# Sourced by the scripts that drive the real window on a private Xvfb display against the
# emulator. Sets up $tmp (removed on exit) and stops every process started through it.
#   xsession_require TOOL...         fail unless every tool is on PATH
#   xsession_start_xvfb FIRST        start Xvfb on the first free display from FIRST, export DISPLAY
#   xsession_start_sim SIM ARG...    start the emulator with its link at $tmp/tty and its
#                                    standard error in $tmp/sim.log; wait for the link
#   xsession_track PID               stop PID on exit too
#   xsession_wait_log PATTERN        wait up to 10 s for a line matching PATTERN in
#                                    $tmp/sim.log; false if none came
# Each step that fails calls `fail MESSAGE`, which the sourcing script defines.

tmp=$(mktemp -d)
xsession_pids=()
xsession_cleanup() {
  for pid in "${xsession_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap xsession_cleanup EXIT

xsession_track() { xsession_pids+=("$1"); }

xsession_require() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing"
  done
}

xsession_start_xvfb() {
  local display=$1
  while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  xsession_track $!
  export DISPLAY=":$display"
  for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "Xvfb did not start on $DISPLAY"
}

xsession_start_sim() {
  local sim=$1
  shift
  "$sim" --link "$tmp/tty" "$@" >"$tmp/sim.out" 2>"$tmp/sim.log" &
  xsession_track $!
  for _ in $(seq 100); do [[ -e $tmp/tty ]] && return 0; sleep 0.1; done
  fail "the emulator made no link"
}

xsession_wait_log() {
  for _ in $(seq 40); do
    grep -q "$1" "$tmp/sim.log" && return 0
    sleep 0.25
  done
  return 1
}
