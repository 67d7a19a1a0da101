#!/usr/bin/env bash
# Sets everything up, builds, and starts the window against the emulator: krt01-sim plays the
# generator on a pseudo-terminal and COM1 is mapped to it. The emulator ends with the window.
# Extra arguments go to krt01-sim (see krt01-sim --help), e.g. --pace --battery 42.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-demo: no display (DISPLAY is not set); run it from a desktop session" >&2
  exit 1
fi

scripts/setup.sh run
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKRT01_BUILD_TESTS=OFF -DKRT01_BUILD_BENCH=OFF
cmake --build build-demo -j"$(nproc)" --target krt01-configure krt01-sim

tmp=$(mktemp -d)
link="$tmp/krt01"
build-demo/sim/krt01-sim --link "$link" "$@" >"$tmp/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do
  [[ -e "$link" ]] && break
  kill -0 "$sim" 2>/dev/null || { echo "run-demo: the emulator did not start" >&2; exit 1; }
  sleep 0.05
done
echo "Emulator on $(head -n1 "$tmp/sim.out") (COM1)"
KRT01_COM1="$link" build-demo/app/krt01-configure
