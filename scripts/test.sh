#!/usr/bin/env bash
# Sets everything up and runs every test, in stages:
#   build       the build folder (warnings as errors)
#   unit        every ctest test without the labels window and vm
#   window      the window's tests (label window): offscreen, under Xvfb, in a headless Weston
#   package     the Debian package's checks (scripts/check-package.sh)
#   sanitizers  the tests without the window under AddressSanitizer and UBSan (build-asan)
#   fuzzing     every libFuzzer target of the fuzz build, KRT01_FUZZ_SECONDS each (60 s by
#               default), with its seeds in tests/fuzz/seeds/NAME/
#   vm          the virtual-machine tests (label vm)
# Each stage's whole output goes to build/test-logs/STAGE.log (and each fuzzer's to
# build/test-logs/fuzz_NAME.log); the terminal gets one line per stage, with a failing stage's
# failures (the tests' names and the end of their output), and a total at the end. The exit
# status is 0 only when every stage passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1

logs=$root/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
jobs=$(nproc)
fuzz_seconds=${KRT01_FUZZ_SECONDS:-60}
# shellcheck source=lib/build.sh
source scripts/lib/build.sh
# shellcheck source=lib/test_stages.sh
source scripts/lib/test_stages.sh

stage setup run_logged scripts/setup.sh test
stage build run_logged build_all "$root"
stage unit ctest_stage build -LE 'window|vm'
stage window ctest_stage build -L window
stage package package_stage build
stage sanitizers sanitizer_stage
stage fuzzing fuzz_stage "$fuzz_seconds"
stage vm ctest_stage build -L vm
finish
