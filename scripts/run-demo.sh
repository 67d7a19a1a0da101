#!/usr/bin/env bash
# Sets everything up, builds, and starts the window against the emulator: krt01-sim plays the
# generator on a pseudo-terminal and COM1 is mapped to it. The emulator ends with the window.
# It starts with settings unlike the window's own, so that the first Check changes the window.
# Extra arguments go to krt01-sim after those (see krt01-sim --help), e.g. --pace --battery 42.
# It builds what the README's examples go on to use: the window, krt01-sim and krt01, their
# manual pages and shell completion, also where there is no display to show the window on. The
# build folder is the one scripts/test.sh uses, with the same configuration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh run
# shellcheck source=lib/build.sh
source scripts/lib/build.sh
build_configure "$root"
cmake --build build -j"$(nproc)" --target krt01-configure krt01-sim krt01 krt01-man \
  krt01-sim-man krt01-configure-man krt01-completions
echo "The programs are in build/: app/krt01-configure, cli/krt01, sim/krt01-sim"

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set) to open the window" \
    "on; run it from a desktop session, or try krt01 against krt01-sim (README)" >&2
  exit 1
fi

tmp=$(mktemp -d)
link="$tmp/krt01"
build/sim/krt01-sim --link "$link" --f1 12.250 --f2 33.125 --level 80.2 --mode 1 --label DEMO \
  --number 3 --battery 87 "$@" >"$tmp/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do
  [[ -e "$link" ]] && break
  kill -0 "$sim" 2>/dev/null || { echo "run-demo: the emulator did not start" >&2; exit 1; }
  sleep 0.05
done
echo "Emulator on $(head -n1 "$tmp/sim.out") (COM1); press Check to read its settings"
KRT01_COM1="$link" build/app/krt01-configure
