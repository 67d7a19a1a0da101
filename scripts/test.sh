#!/usr/bin/env bash
# Sets everything up and runs every test: the unit, pty and window tests (ctest, warnings as
# errors), the Debian package's checks, the same tests without the window under
# AddressSanitizer and UBSan, then the answer parser's fuzzer under both sanitizers for a
# bounded time (KRT01_FUZZ_SECONDS, 60 by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/setup.sh test

jobs=$(nproc)
# shellcheck source=lib/build.sh
source scripts/lib/build.sh
build_configure "$root"
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
scripts/check-package.sh build

# The same tests without the window, under AddressSanitizer and UBSan.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKRT01_WERROR=ON -DKRT01_SANITIZE=ON \
  -DKRT01_BUILD_UI=OFF -DKRT01_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 300

fuzz_seconds=${KRT01_FUZZ_SECONDS:-60}
cmake -S . -B build-fuzz -DKRT01_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DKRT01_WERROR=ON
cmake --build build-fuzz -j"$jobs"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
build-fuzz/tests/fuzz/fuzz_parse_answer -max_total_time="$fuzz_seconds" -max_len=256 \
  -artifact_prefix=build-fuzz/ \
  "$corpus" tests/fuzz/seeds
echo "fuzz_parse_answer: ${fuzz_seconds} s without a finding"
