#!/usr/bin/env bash
# The benchmark: builds the program in release mode, generates a large
# workload (cached by seed, size and number of queries), runs the whole
# program on it, times every stage, and compares the whole run with the I/O
# floor of the same files. Then it times the stages again with the queries
# doubled.
#
#   bash bench/run.sh [-n RECORDS] [-q QUERIES] [--seed SEED] [--tree SOURCE_TREE]
#
# Defaults: 1,000,000 records, 10,000 queries per query file, seed 1, this
# tree. --tree benchmarks another checkout of the program (for comparisons)
# with this benchmark. Build: SOURCE_TREE/build-bench; workloads and runs:
# build-bench/ of this tree (L7_BENCH_DIR overrides).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
records=1000000 queries=10000 seed=1 tree=$root
while [ $# -gt 0 ]; do
  case $1 in
    -n) records=$2; shift 2 ;;
    -q) queries=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --tree) tree=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [-n RECORDS] [-q QUERIES] [--seed SEED] [--tree SOURCE_TREE]" >&2; exit 2 ;;
  esac
done
work=${L7_BENCH_DIR:-$root/build-bench}
build=$tree/build-bench
jobs=$(nproc 2>/dev/null || echo 2)

echo "== release build in $build" >&2
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DL7_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target l7 l7core >/dev/null
"${CXX:-c++}" -O2 -std=c++17 -I "$tree/src" "$here/l7bench.cpp" "$build/libl7core.a" -o "$build/l7bench"
bench=$build/l7bench
inputs="crat.dat add.dat find01.dat find02.dat doedit.dat"

# Generates (once) the workload of $1 queries; prints its directory.
workload() {
  local dir=$work/workload/seed$seed-n$records-q$1
  if [ ! -f "$dir/done" ]; then
    echo "== generating $dir" >&2
    python3 "$here/gen.py" --seed "$seed" -n "$records" -q "$1" -o "$dir"
    touch "$dir/done"
  fi
  echo "$dir"
}

# A fresh scratch directory holding the inputs of workload $1; prints it.
scratch() {
  local dir=$work/run/$2
  rm -rf "$dir" && mkdir -p "$dir"
  for f in $inputs; do cp "$1/$f" "$dir/"; done
  echo "$dir"
}

val() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

w1=$(workload "$queries")
w2=$(workload $((queries * 2)))

echo "== whole run" >&2
d=$(scratch "$w1" whole)
(cd "$d" && "$bench" run "$build/l7" >"$work/run/whole.txt" 2>/dev/null)
report=$(stat -c %s "$d/l7_out.txt")
data=$(stat -c %s "$d/binary.bin")
(cd "$d" && "$bench" floor $((report + data)) $inputs >"$work/run/floor.txt")
cp "$d/l7_out.txt" "$work/run/whole.report"

echo "== stages one by one" >&2
s1=$(scratch "$w1" stages)
(cd "$s1" && "$bench" stages >"$work/run/stages.txt" </dev/null 2>/dev/null)
cmp -s "$s1/l7_out.txt" "$work/run/whole.report" || echo "warning: the staged run's report differs from the whole run's" >&2
rm -f "$work/run/whole.report"

echo "== stages with the queries doubled" >&2
s2=$(scratch "$w2" stages2)
(cd "$s2" && "$bench" stages >"$work/run/stages2.txt" </dev/null 2>/dev/null)
report2=$(stat -c %s "$s2/l7_out.txt")

T=$work/run/stages.txt T2=$work/run/stages2.txt
status=$(val run.status "$work/run/whole.txt")
wall=$(val run.wall "$work/run/whole.txt")
peak=$(val run.peak_kib "$work/run/whole.txt")
floor=$(val floor.wall "$work/run/floor.txt")
nrec=$((data / 30))
awk -v wall="$wall" -v floor="$floor" -v peak="$peak" -v nrec="$nrec" -v status="$status" \
    -v report="$report" -v data="$data" -v report2="$report2" -v q="$queries" \
    -v tree="$tree" -v records="$records" -v seed="$seed" '
  FNR == 1 { file++ }
  file == 1 { a[$1] = $2 }
  file == 2 { b[$1] = $2 }
  END {
    printf "tree %s, seed %d, %d records in crat.dat, %d queries per query file\n", tree, seed, records, q
    printf "%-24s %10s %10s\n", "stage (seconds)", q " q", 2 * q " q"
    n = split("crat read_fs.1 add_ read_fs.2 find01 find02 editor_ read_fs.3 close", st, " ")
    for (i = 1; i <= n; i++) printf "%-24s %10.3f %10.3f\n", st[i], a["stage." st[i]], b["stage." st[i]]
    lq = a["stage.read_fs.1"] + a["stage.read_fs.2"] + a["stage.read_fs.3"]
    qq = a["stage.find01"] + a["stage.find02"] + a["stage.editor_"]
    qq2 = b["stage.find01"] + b["stage.find02"] + b["stage.editor_"]
    printf "%-24s %10.3f %10.3f\n", "stages total", a["stages.total"], b["stages.total"]
    printf "%-24s %10.3f\n", "three listings", lq
    printf "%-24s %10.3f %10.3f\n", "three query stages", qq, qq2
    extra = report2 - report
    mbps = (report + data) / floor
    printf "doubling the queries adds %.3f s and %d report bytes (I/O floor for those bytes: %.3f s)\n", \
      qq2 - qq, extra, extra / mbps
    printf "whole run: %.3f s wall, exit status %d, report %d bytes, data file %d bytes (%d records)\n", \
      wall, status, report, data, nrec
    printf "I/O floor: %.3f s; whole run / floor = %.2f (target 3)\n", floor, wall / floor
    printf "peak memory: %.1f MB (budget 64 MB + 40 B x %d records = %.1f MB)\n", \
      peak / 1024, nrec, 64 + 40 * nrec / 1048576
    printf "query stages / listings = %.2f (target below 1)\n", qq / lq
  }' "$T" "$T2"
