#!/usr/bin/env bash
# Writes app/startup.order, the window's link order: the sections of the program's own
# functions that run from exec through the first show to exit, so that the linker places them
# together (see app/CMakeLists.txt). Found with valgrind's callgrind, offscreen, in two runs:
# the start-up benchmark's window child from exec to exit, and krt01-configure itself until
# it is interrupted after it has shown its window.
# Usage: scripts/startup-order.sh [BUILD_DIR]   (default: build; both programs built in it)
# Run it again when the window's start-up code changes; a stale list only places less together.
set -euo pipefail

command -v valgrind >/dev/null || { echo "startup-order: needs valgrind" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export QT_QPA_PLATFORM=offscreen
valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/child.out" \
  "$build/bench/startup_bench" --child 1 0 >/dev/null 2>"$work/child.err"
# Long enough for the window to be shown under valgrind; SIGINT ends it without the exit path,
# which the child's run covers.
timeout -s INT 40 valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/app.out" \
  "$build/app/krt01-configure" >/dev/null 2>"$work/app.err" || true
grep -q "fn=" "$work/app.out" || { echo "no profile of krt01-configure" >&2; exit 1; }

# The functions of the program's own object ("ob=") with cost of their own ("fn="). Names are
# given once as "(id) name", then as "(id)". They are listed sorted, so that the list changes
# only with the code: where each lands inside the block matters little.
functions() {
  awk -v object="$2" '
    function id_and_name(line,   rest) {
      rest = substr(line, index(line, "=") + 1)
      id = substr(rest, 1, index(rest, ")"))
      name = substr(rest, length(id) + 2)
    }
    /^c?ob=/ { id_and_name($0); if (name != "") obs[id] = name; if (/^ob=/) current = obs[id]; next }
    /^c?fn=/ {
      id_and_name($0); if (name != "") fns[id] = name
      if (/^fn=/ && current ~ ("/" object "$")) print fns[id]
    }' "$1"
}

{
  functions "$work/child.out" startup_bench
  functions "$work/app.out" krt01-configure
} | sed "s/'[0-9]*\$//" | grep -v -e '^0x' -e '^(' | LC_ALL=C sort -u >"$work/names"

# GCC names a function's section .text.NAME, or .text.startup.NAME when only start-up code calls
# it; a constructor or destructor shows under its complete-object name (C1, D1) and lives in the
# section of its base-object twin (C2, D2).
{
  echo "# The window's start-up functions, placed together at link time."
  echo "# Made by scripts/startup-order.sh; run it again when the start-up code changes."
  while read -r name; do
    for n in "$name" "$(sed -e 's/C1E/C2E/' -e 's/D1E/D2E/' <<<"$name")"; do
      printf '.text.%s\n.text.startup.%s\n' "$n" "$n"
    done
  done <"$work/names" | awk '!seen[$0]++'
  # Every other function after them: gold puts the sections the list does not name first, so
  # without this the block would sit at the far end of the code, away from the tables and the
  # procedure linkage the start-up uses as well.
  echo '.text.*'
} >"$root/app/startup.order"
echo "$(wc -l <"$work/names") functions written to app/startup.order"
