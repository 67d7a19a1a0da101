# shellcheck shell=bash
# Sourced by scripts/test.sh, which sets $root (the source tree, the working folder), $logs and
# $jobs: runs its stages, each with its output in $logs/STAGE.log, and keeps the one line each
# leaves for the terminal.
#   stage NAME FUNCTION ARG...   run FUNCTION ARG... with its output in $logs/NAME.log; print
#                                NAME's line (after the failures, when it failed)
#   finish                       print every stage's line and the total; exit 0 only if all passed
# A stage function sets `summary` (the line after "NAME: ") and `passed` and `failed` (the
# counts it adds to the total), and returns non-zero when the stage failed, after printing its
# failures. It runs with $stage_log set to its log.

stage_lines=()
total_passed=0
total_failed=0
any_failed=0

stage() {
  local name=$1
  shift
  stage_log=$logs/$name.log
  summary="" passed=0 failed=0
  local start=$SECONDS status=0
  "$@" || status=$?
  if [[ $status -ne 0 ]]; then
    any_failed=1
    [[ $failed -gt 0 ]] || failed=1
    summary="FAILED: ${summary:-exit status $status}"
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  local line
  line=$(printf '%-11s %s (%d s)' "$name:" "$summary" $((SECONDS - start)))
  stage_lines+=("$line")
  echo "$line"
}

finish() {
  echo
  echo "Summary (every stage's whole output is in ${logs#"$root"/}/):"
  printf '  %s\n' "${stage_lines[@]}"
  echo "total: $total_passed passed, $total_failed failed"
  exit "$any_failed"
}

# The end of a log, indented, for a failure.
show_tail() {  # FILE [LINES]
  echo "  --- the end of ${1#"$root"/}:"
  tail -n "${2:-25}" "$1" | sed 's/^/  | /'
}

# A command whose output is only wanted when it fails.
run_logged() {  # COMMAND...
  local status=0
  "$@" >"$stage_log" 2>&1 || status=$?
  summary="done"
  [[ $status -eq 0 ]] && return 0
  summary="exit status $status"
  show_tail "$stage_log"
  return "$status"
}

build_all() {  # ROOT
  build_configure "$1" && cmake --build "$1/build" -j"$jobs"
}

# ctest over DIR with ARGS, its output appended to the stage's log. A selection with no tests
# is no failure: it says so.
ctest_run() {  # DIR ARG...
  local dir=$1
  shift
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 "$@" >>"$stage_log" 2>&1 ||
    status=$?
  if grep -q "^No tests were found" "$stage_log"; then
    summary="no tests"
    return 0
  fi
  local counts
  counts=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' \
    "$stage_log" | tail -n 1)
  if [[ -z $counts ]]; then
    summary="ctest gave no result (exit status $status)"
    show_tail "$stage_log"
    return 1
  fi
  local total
  read -r failed total <<<"$counts"
  passed=$((total - failed))
  summary="$passed passed, $failed failed"
  [[ $status -eq 0 && $failed -eq 0 ]] && return 0
  show_ctest_failures "$stage_log"
  return 1
}

# Each failed test's name and the end of its output, from ctest --output-on-failure's log.
show_ctest_failures() {  # LOG
  awk '
    function flush() {
      while (n > 0 && lines[n] == "") n--
      if (name != "" && bad) {
        print "  --- " name ":"
        first = n > 20 ? n - 19 : 1
        for (i = first; i <= n; i++) print "  | " lines[i]
      }
      name = ""; n = 0
    }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      flush()
      name = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
      bad = $0 !~ / Passed +[0-9.]+ sec$/
      next
    }
    /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { flush(); next }
    name != "" { lines[++n] = $0 }
    END { flush() }
  ' "$1"
  sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1" | sed 's/^/  /'
}

ctest_stage() {  # DIR ARG...
  : >"$stage_log"
  ctest_run "$@"
}

package_stage() {  # BUILD_DIR
  local status=0
  scripts/check-package.sh "$1" >"$stage_log" 2>&1 || status=$?
  local counts
  counts=$(sed -nE 's/^check-package: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$stage_log")
  [[ -n $counts ]] && read -r passed failed <<<"$counts"
  summary="$passed checks passed"
  [[ $status -eq 0 ]] && return 0
  grep -E '^check-package: FAIL' "$stage_log" | sed 's/^/  /'
  summary="$passed checks passed, then: $(grep -E '^check-package: FAIL' "$stage_log" | tail -n 1)"
  show_tail "$stage_log"
  return 1
}

sanitizer_stage() {
  if ! {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKRT01_WERROR=ON -DKRT01_SANITIZE=ON \
      -DKRT01_BUILD_UI=OFF -DKRT01_BUILD_BENCH=OFF && cmake --build build-asan -j"$jobs"
  } >"$stage_log" 2>&1; then
    summary="the build-asan build failed"
    show_tail "$stage_log"
    return 1
  fi
  ctest_run build-asan -LE vm
}

# Every fuzz_* target of the fuzz build for SECONDS, from its seeds in tests/fuzz/seeds/NAME/
# and a fresh corpus. Inputs are kept to 256 bytes: longer than any reply the generator sends,
# and more than the parser takes at once, so that it reads in pieces.
fuzz_stage() {  # SECONDS
  local seconds=$1
  if ! {
    cmake -S . -B build-fuzz -DKRT01_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DKRT01_WERROR=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
      cmake --build build-fuzz -j"$jobs"
  } >"$stage_log" 2>&1; then
    summary="the build-fuzz build failed"
    show_tail "$stage_log"
    return 1
  fi
  local targets=() target
  for target in build-fuzz/tests/fuzz/fuzz_*; do
    [[ -f $target && -x $target ]] && targets+=("$target")
  done
  if [[ ${#targets[@]} -eq 0 ]]; then
    summary="the fuzz build made no fuzz_* target"
    return 1
  fi
  local corpus
  corpus=$(mktemp -d)
  for target in "${targets[@]}"; do
    local program=${target##*/}
    local name=${program#fuzz_}
    local log=$logs/$program.log seeds=()
    [[ -d tests/fuzz/seeds/$name ]] && seeds=("tests/fuzz/seeds/$name")
    mkdir -p "$corpus/$name"
    if "$target" -max_total_time="$seconds" -max_len=256 -artifact_prefix="build-fuzz/$name-" \
      "$corpus/$name" "${seeds[@]}" >"$log" 2>&1; then
      passed=$((passed + 1))
      local runs
      runs=$(sed -nE 's/^Done ([0-9]+) runs in .*/\1/p' "$log" | tail -n 1)
      echo "  $program: ${runs:-?} runs in $seconds s, no finding (${seeds[0]:-no seeds})"
    else
      failed=$((failed + 1))
      echo "  $program: a finding; the input is in build-fuzz/$name-*"
      show_tail "$log" 30
    fi
  done
  rm -rf "$corpus"
  local plural=s
  [[ ${#targets[@]} -eq 1 ]] && plural=""
  summary="${#targets[@]} target$plural, $passed without a finding, $failed with one"
  [[ $failed -eq 0 ]]
}
