#!/usr/bin/env bash
# The shell completion as each shell runs it: bash's completion functions called as bash calls
# them on a Tab, fish's completions asked for with `complete -C`, zsh's files read by zsh.
# Usage: completion_check.sh COMPLETIONS_FOLDER
set -uo pipefail
folder=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/bench.json" "$work/other.txt"

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What bash's completion of PROGRAM offers for the command line LINE (the cursor at its end).
bash_offers() {
  local program=$1 line=$2
  (cd "$work" && bash --norc --noprofile -c '
    source "$1"
    read -r -a COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$2
    "_${3//-/_}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$folder/bash/$program" "$line" "$program")
}

fish_offers() {
  local program=$1 line=$2
  (cd "$work" && fish --no-config -c "source $folder/fish/$program.fish; complete -C '$line'" |
    cut -f1)
}

# expect SHELL PROGRAM LINE WORD...: every WORD is offered.
expect() {
  local shell=$1 program=$2 line=$3 offered
  shift 3
  offered=$("${shell}_offers" "$program" "$line")
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$offered" || fail "$shell: '$line' does not offer '$word' (offers: $(tr '\n' ' ' <<<"$offered"))"
  done
}

# only SHELL PROGRAM LINE WORD...: exactly the WORDs are offered, in any order.
only() {
  local shell=$1 program=$2 line=$3 offered want
  shift 3
  offered=$("${shell}_offers" "$program" "$line" | sort)
  want=$(printf '%s\n' "$@" | sort)
  [[ $offered == "$want" ]] || fail "$shell: '$line' offers $(tr '\n' ' ' <<<"$offered"), not $*"
}

only bash krt01 "krt01 " check set number ports apply find diagnose --trace --help -h --version
# fish offers options once a dash is typed.
only fish krt01 "krt01 " check set number ports apply find diagnose
expect fish krt01 "krt01 --" --trace --help --version
for shell in bash fish; do
  expect "$shell" krt01 "krt01 set --m" --mode
  only "$shell" krt01 "krt01 set --mode " pilot continuous scanning
  only "$shell" krt01 "krt01 set --mode sc" scanning
  only "$shell" krt01 "krt01 --trace check --" --port --json --trace --help
  only "$shell" krt01 "krt01 diagnose --" --port --json --trace --help
  expect "$shell" krt01 "krt01 check --port " COM1 COM2 COM3 COM4
  expect "$shell" krt01 "krt01 apply " bench.json other.txt
  expect "$shell" krt01 "krt01 apply b.json --" --port --dry-run --json
  only "$shell" krt01-sim "krt01-sim --mode " pilot continuous scanning
  expect "$shell" krt01-sim "krt01-sim --pa" --pace
  only "$shell" krt01-configure "krt01-configure -platform " xcb wayland offscreen
done
only bash krt01-configure "krt01-configure -plat" -platform -platformpluginpath -platformtheme
only bash krt01 "krt01 set --f1 " # a frequency: nothing to offer

# Every device offered for a port is COM1-COM4 or a device that is there.
while read -r word; do
  [[ $word == COM[1-4] || -e $word ]] || fail "bash: '$word' offered as a port, and it is no device"
done < <(bash_offers krt01 "krt01 set --port ")

# No kernel console is offered (writing a request to it would print on the console).
read -r -a consoles 2>/dev/null </sys/class/tty/console/active || consoles=()
for shell in bash fish; do
  offered=$("${shell}_offers" krt01 "krt01 set --port /dev/")
  for console in "${consoles[@]}"; do
    grep -qxF "/dev/$console" <<<"$offered" && fail "$shell: the console /dev/$console is offered"
  done
done

for file in "$folder"/zsh/_*; do
  zsh -n "$file" || fail "zsh cannot read $file"
  head -1 "$file" | grep -q '^#compdef ' || fail "$file does not start with #compdef"
done

((failures == 0)) && echo "completion: every case passed"
exit $((failures > 0))
