#!/usr/bin/env bash
# Installs what building, testing and running need on Debian 12, only what is missing.
# Usage: scripts/setup.sh [test|run]
#   run   what configuring the build folder, building and running the window need
#   test  that, and every tool the tests and scripts use (the default)
set -euo pipefail

# The one list. Each line: the first mode that needs the packages on it, then the packages;
# "test" installs every line.
packages=(
  "run  g++ cmake make pkg-config help2man libgtest-dev qt6-base-dev"  # build
  "run  libudev-dev nlohmann-json3-dev"             # build: ports, settings file
  "run  qt6-wayland fonts-dejavu-core"             # run: Wayland, a font
  "test clang libclang-rt-14-dev clang-format"     # the fuzzer, the format check
  "test zsh fish"                                  # the shell completion's test
  "test xvfb xauth xdotool xclip x11-utils"        # the window under Xvfb with real X input
  "test weston libweston-10-dev"                   # the window in a headless Weston
  "test dpkg-dev lintian appstream desktop-file-utils man-db"  # the package and its checks
  "test x11-apps netpbm"                           # scripts/screenshot.sh: xwd, xwdtopnm
  "test qemu-system-x86 busybox-static cpio socat" # tests/vm: the real serial drivers in QEMU
  "test qt6ct python3-fonttools"                   # the window's font set-ups (tests/ui)
)

mode=${1:-test}
case "$mode" in
  test | run) ;;
  *) echo "usage: $0 [test|run]" >&2; exit 2 ;;
esac

wanted=()
for line in "${packages[@]}"; do
  read -r -a words <<<"$line"
  [[ ${words[0]} == run || $mode == test ]] && wanted+=("${words[@]:1}")
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
