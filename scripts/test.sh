#!/usr/bin/env bash
# Builds the program and runs every test: the plain build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# threaded run under ThreadSanitizer, then short fuzzing runs. Fails when any
# test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test under the sanitizers"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DL7_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== the threaded run under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DL7_TSAN=ON -DL7_TESTS=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target l7
# A race found ends the program with status 66 and its report on standard
# error, which the test compares between the runs.
L7_BIN=$PWD/build-tsan/l7 L7_THREADED_RECORDS=100000 TSAN_OPTIONS=halt_on_error=1:exitcode=66 PYTHONDONTWRITEBYTECODE=1 \
  python3 tests/stages/test_threads.py -v

if [ -d fuzz ]; then
  echo "== short fuzzing runs"
  bash fuzz/run.sh
fi
echo "== all tests passed"
