#!/usr/bin/env bash
# Runs each Windows test program whole (all of its tests in one process, as the program itself
# lives through many previews and batches), ROUNDS times, JOBS at a time, under Wine. ctest's
# one-process-per-test runs end few threads in any one process and hide faults that strike when a
# thread ends; this run does not. Wine checks its heap meanwhile (WINEDEBUG=warn+heap: freed blocks
# are filled and checked), so that memory used after it was freed shows at once as a heap warning
# instead of as a crash now and then. Any run that fails, dies or draws a heap warning fails the
# whole, and its output is kept.
#   tools/windows/whole-runs.sh BUILD_DIR ROUNDS JOBS [PROGRAM=EXTRA_RUNS ...]
# PROGRAM=EXTRA_RUNS adds that many runs of one program (its name without .exe).
set -euo pipefail
build=${1:?build folder}; rounds=${2:?rounds}; jobs=${3:?jobs}; shift 3
here=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

list=$logs/runs
: >"$list"
for ((r = 1; r <= rounds; r++)); do
  for exe in "$build"/tests/test_*.exe; do echo "$exe $r" >>"$list"; done
done
for extra in "$@"; do
  name=${extra%%=*}; count=${extra#*=}
  for ((r = 1; r <= count; r++)); do echo "$build/tests/$name.exe x$r" >>"$list"; done
done

# The tests of scale (lists of up to a million items or fragments, and the ones that time a list
# against one four times as long) make millions of heap blocks, which the checked heap turns into
# minutes each; they run single-threaded in ctest's pass and end no thread, so they are left out here.
export GTEST_FILTER="-*Million*:*NotItsSquare*:*LongSequences*:*ALongListing*:*ManyItemsSideBySide*"

run_one() {  # program, run label
  local log="$logs/$(basename "$1" .exe)-$2.log"
  if QT_QPA_PLATFORM=offscreen WINEDEBUG=warn+heap timeout 900 bash "$here/wine-run.sh" "$1" >"$log" 2>&1; then
    if grep -q -e ':heap:' "$log"; then
      echo "heap warnings: $(grep -c -e ':heap:' "$log")" >>"$log"
    else
      rm -f "$log"
    fi
  else
    echo "exit $?" >>"$log"
  fi
}
export -f run_one
export logs here

started=$(date +%s)
total=$(wc -l <"$list")
# Shuffled, so that different programs share the machine in each batch.
shuf "$list" | xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1"'

failed=$(find "$logs" -name '*.log' | sort)
echo "whole-program runs under Wine: $total runs, $(echo -n "$failed" | grep -c . || true) failed, $(( $(date +%s) - started )) s"
if [ -n "$failed" ]; then
  for f in $failed; do
    echo "== $(basename "$f" .log)"
    # The first heap warnings say where; the end says how the run ended.
    grep -m 5 -e ':heap:' "$f" || true
    tail -n 30 "$f"
  done
  exit 1
fi
