#!/usr/bin/env bash
# Builds the program and runs every test, one step after the other:
#   setup       installs what the build and the tests need (scripts/setup.sh)
#   build       the plain build, tests included
#   tests       every test of that build (ctest)
#   sanitizers  the same build and tests under AddressSanitizer and
#               UndefinedBehaviorSanitizer
#   threads     the threaded run under ThreadSanitizer: a workload at 1 and
#               at 4 threads gives the same files, and no race is reported
#   fuzzing     short runs of every fuzz target (FUZZ_SECONDS each, default 15)
#   package     the Debian package: built, listed, unpacked and tried
# Each step prints one line with what it counted and its time. Its full
# output goes to build-logs/<step>.log and is printed only when the step
# fails; the first failing step ends the run with a non-zero status.
#
# L7_FLOAT_DIFF_ALL=1 adds the exhaustive check of the float rule to the
# plain tests (every finite float: about 2 minutes on 15 cores, 12 on 2);
# the sanitizer step leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
logs=build-logs
mkdir -p "$logs"
total_passed=0 total_failed=0 total_skipped=0

# step NAME COMMAND...: runs COMMAND with its output in the step's log; on
# failure prints that log and ends the run.
step() {
  local name=$1
  shift
  log="$logs/$name.log"
  started=$SECONDS
  if ! "$@" >"$log" 2>&1; then
    echo "$name: FAILED after $((SECONDS - started)) s; its output ($log):"
    cat "$log"
    echo "$name: FAILED"
    exit 1
  fi
}

# done_line NAME TEXT: the step's summary line, with its time.
done_line() {
  printf '%-11s %4d s  %s\n' "$1" "$((SECONDS - started))" "$2"
}

# What ninja did: "N steps" from its last "[N/M]" line, or "up to date".
built() {
  local n
  n=$(grep -o '^\[[0-9]*/[0-9]*\]' "$1" | tail -n 1 | sed 's|.*/||; s|\]||') || true
  if [ -n "$n" ]; then echo "$n build steps"; else echo "up to date"; fi
}

# ctest's counts from its log: sets passed, failed, skipped and adds them
# to the totals. A run that found no test fails.
counted() {
  local line total
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1) || true
  if [ -z "$line" ]; then
    echo "ctest ran no test; its output ($1):"
    cat "$1"
    exit 1
  fi
  failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
  total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\((Skipped|Not Run|Disabled)\)$' "$1") || true
  passed=$((total - failed - skipped))
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
}

configure_and_build() {  # configure_and_build DIR CMAKE-ARGS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DL7_TESTS=ON "$@" && cmake --build "$dir" -j "$jobs"
}

# The sanitizer build and its tests, in one log. The exhaustive float check
# stays out: under the sanitizers it would take far too long.
sanitizers() {
  configure_and_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DL7_SANITIZE=ON &&
    env -u L7_FLOAT_DIFF_ALL \
      ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
}

# The threaded run under ThreadSanitizer, in one log. A race ends the program
# with status 66 and its report on standard error, which the test compares
# between the runs.
threads_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DL7_TSAN=ON -DL7_TESTS=OFF &&
    cmake --build build-tsan -j "$jobs" --target l7 &&
    L7_BIN=$PWD/build-tsan/l7 L7_THREADED_RECORDS=100000 TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
      PYTHONDONTWRITEBYTECODE=1 python3 tests/stages/test_threads.py -v
}

step setup bash scripts/setup.sh test
if grep -q '^installing:' "$log"; then
  done_line setup "$(grep '^installing:' "$log" | sed 's/^installing: /installed /')"
else
  done_line setup "nothing missing"
fi

step build configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
done_line build "$(built "$log")"

step tests ctest --test-dir build --output-on-failure -j "$jobs"
counted "$log"
done_line tests "$passed passed, $failed failed, $skipped skipped"

step sanitizers sanitizers
counted "$log"
done_line sanitizers "$passed passed, $failed failed, $skipped skipped ($(built "$log"))"

step threads threads_tsan
ran=$(grep -oE '^Ran [0-9]+ tests?' "$log" | grep -oE '[0-9]+' | tail -n 1) || true
total_passed=$((total_passed + ${ran:-0}))
done_line threads "${ran:-0} passed under ThreadSanitizer"

if [ -d fuzz ]; then
  step fuzzing bash fuzz/run.sh
  targets=$(grep -c '^== fuzz_' "$log") || true
  runs=$(grep -E '^#[0-9]+.*DONE' "$log" | sed -E 's/^#([0-9]+).*/\1/' | awk '{ s += $1 } END { print s + 0 }')
  done_line fuzzing "$targets targets, ${FUZZ_SECONDS:-15} s each, $runs runs, nothing found"
fi

step package bash scripts/package.sh build
done_line package "$(tail -n 1 "$log")"

echo "total: $total_passed passed, $total_failed failed, $total_skipped skipped"
