#!/usr/bin/env bash
# Builds the program and runs it on the files of examples/ in a scratch
# directory under the build tree, then shows the report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target l7
run=build/examples-run
rm -rf "$run"
mkdir -p "$run"
cp examples/*.dat "$run"/
cd "$run"
status=0
../l7 "$@" || status=$?
echo
echo "== exit status $status; the report $run/l7_out.txt (shown as UTF-8):"
iconv -f CP866 -t UTF-8 l7_out.txt
exit "$status"
