#!/usr/bin/env bash
# The real krt01-configure's command line and start without a display: --help and --version
# need none, a bad argument is exit status 1 with one line and a hint, no display is exit
# status 1 with one line (never Qt's abort), and a platform chosen with QT_QPA_PLATFORM is
# left to Qt.
#   command_line_check.sh KRT01_CONFIGURE VERSION
set -euo pipefail

configure=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/runtime"
failures=0
passes=0

# Runs the program with no display at all plus the given settings, then checks the result.
#   check NAME STATUS STDOUT_PATTERN STDERR_LINES STDERR_PATTERN -- [VAR=VALUE...] [ARG...]
# The patterns are extended regular expressions matched against the whole stream; ^ and $ are
# its start and end.
check() {
  local name=$1 want_status=$2 want_out=$3 want_lines=$4 want_err=$5
  shift 6
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR="$tmp/runtime" timeout 20 \
    env "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
  local out err lines problem=""
  out=$(cat "$tmp/out" && echo .)
  out=${out%.}
  err=$(cat "$tmp/err" && echo .)
  err=${err%.}
  lines=$(wc -l <"$tmp/err")
  if [[ $status -ne $want_status ]]; then
    problem="exit status $status, not $want_status"
  elif ! [[ $out =~ $want_out ]]; then
    problem="standard output does not match '$want_out'"
  elif [[ $lines -ne $want_lines ]]; then
    problem="$lines lines on standard error, not $want_lines"
  elif ! [[ $err =~ $want_err ]]; then
    problem="standard error does not match '$want_err'"
  fi
  if [[ -n $problem ]]; then
    echo "FAIL: $name: $problem" >&2
    sed 's/^/  out: /' "$tmp/out" >&2
    sed 's/^/  err: /' "$tmp/err" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
    passes=$((passes + 1))
  fi
}

p=$configure
usage="^Usage: krt01-configure \[options\]"$'\n'".*--help.*--version"
hint="^krt01-configure: [^"$'\n'"]+"$'\n'"Try 'krt01-configure --help'\."$'\n'"$"
# The version, then the copyright and licence line.
version_out="^krt01-configure ${version//./\\.}"$'\n'"Copyright [0-9]{4} [^"$'\n'"]+ MIT License\."$'\n'"$"
# Without a display, a one-line message naming both variables.
no_display="^krt01-configure: [^"$'\n'"]*DISPLAY[^"$'\n'"]*WAYLAND_DISPLAY[^"$'\n'"]*"$'\n'"$"

#     name                      status out        errlines err         -- environment and command
check "--help"                  0 "$usage"             0 "^$"          -- "$p" --help
check "-h"                      0 "$usage"             0 "^$"          -- "$p" -h
check "--version"               0 "$version_out"       0 "^$"          -- "$p" --version
check "-v"                      0 "$version_out"       0 "^$"          -- "$p" -v
try=$'\n'"Try 'krt01-configure --help'\."$'\n'"$"
check "unknown option"          1 "^$"                 2 "^krt01-configure: unknown option --bogus$try" -- "$p" --bogus
check "unknown short option"    1 "^$"                 2 "^krt01-configure: unknown option -x$try" -- "$p" -x
check "stray argument"          1 "^$"                 2 "^krt01-configure: unexpected argument \"stray\"$try" -- "$p" stray
check "error beats --help"      1 "^$"                 2 "$hint"       -- "$p" --help --bogus
check "no display"              1 "^$"                 1 "$no_display" -- "$p"
check "empty display variables" 1 "^$"                 1 "$no_display" -- DISPLAY= WAYLAND_DISPLAY= "$p"
check "X11 display not there"   1 "^$"                 1 "$no_display" -- DISPLAY=:32760 "$p"
check "xcb without DISPLAY"     1 "^$"                 1 "'xcb'"       -- QT_QPA_PLATFORM=xcb "$p"
check "wayland, no compositor"  1 "^$"                 1 "'wayland'"   -- QT_QPA_PLATFORM=wayland "$p"
check "no such platform"        1 "^$"                 1 "'nosuch'"    -- QT_QPA_PLATFORM=nosuch "$p"
check "-platform xcb"           1 "^$"                 1 "'xcb'"       -- "$p" -platform xcb
check "Qt option, no display"   1 "^$"                 1 "$no_display" -- "$p" -style fusion
check "Qt option, no value"     1 "^$"                 2 "^krt01-configure: -style needs a value$try" -- "$p" -style

# An explicit platform that needs no display is left alone: the window starts and keeps
# running until it is stopped. Qt's own options (here as a session manager restarts a
# program) go to Qt.
starts() {  # NAME [VAR=VALUE...] [ARG...]
  local name=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$tmp/runtime" \
    env "$@" >"$tmp/out" 2>"$tmp/err" </dev/null &
  local pid=$!
  sleep 2
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "ok: $name starts"
    passes=$((passes + 1))
  else
    local status=0
    wait "$pid" || status=$?
    echo "FAIL: $name: the program ended with status $status" >&2
    sed 's/^/  err: /' "$tmp/err" >&2
    failures=$((failures + 1))
  fi
}
starts "QT_QPA_PLATFORM=offscreen" QT_QPA_PLATFORM=offscreen "$p"
starts "-platform offscreen" "$p" -platform offscreen -session 1234abcd -style fusion

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
