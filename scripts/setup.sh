#!/usr/bin/env bash
# Installs what building, testing and running need on Debian 12, only what is missing.
# Usage: scripts/setup.sh [test|run]   ("test" adds clang for the fuzzer and the X tools the
# window tests use).
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev qt6-base-dev libqt6svg6 fonts-dejavu-core libudev-dev nlohmann-json3-dev)
case "${1:-test}" in
  test) packages+=(clang libclang-rt-14-dev clang-format xvfb xauth xdotool xclip x11-utils) ;;
  run) ;;
  *) echo "usage: $0 [test|run]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
