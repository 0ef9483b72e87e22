#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on a
# copy of its seed corpus. Fails when a target crashes, leaks, hangs or finds
# a property broken. FUZZ_SECONDS sets the time per target (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${FUZZ_SECONDS:-15}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DL7_FUZZ=ON -DL7_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An input that breaks a target is kept here for replay: fuzz_<target> <file>.
root=$PWD
artifacts="$root/$build/artifacts"
mkdir -p "$artifacts"
for target in text_input record_loop queries float_text import; do
  echo "== fuzz_$target for ${secs}s"
  mkdir -p "$work/$target"
  # New inputs go to the scratch copy; the checked-in seeds stay as they are.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$root/$build/fuzz/fuzz_$target" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -artifact_prefix="$artifacts/$target-" "$work/$target" "$root/fuzz/corpus/$target" 2>"$work/$target.log") || {
    tail -n 60 "$work/$target.log"
    echo "fuzz_$target failed" >&2
    exit 1
  }
  grep -E '^#[0-9]+.*DONE' "$work/$target.log" | tail -n 1 || true
done
echo "== fuzzing found nothing"
