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
# tree; every run is made 3 times (L7_BENCH_RUNS) and the best figures kept.
# --tree benchmarks another checkout of the program with this benchmark (for
# comparisons). Build: SOURCE_TREE/build-bench; workloads and runs:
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

# Merges "key value" files: the least of each time, the most of each peak.
best() { awk '{ if (!($1 in v) || ($1 ~ /peak/ ? $2 > v[$1] : $2 < v[$1])) v[$1] = $2 } END { for (k in v) print k, v[k] }' "$@"; }
runs=${L7_BENCH_RUNS:-3}
mkdir -p "$work/run"
rm -f "$work"/run/whole.* "$work"/run/stages.* "$work"/run/stages2.*  # figures of an earlier run

echo "== whole run, best of $runs" >&2
for i in $(seq "$runs"); do
  d=$(scratch "$w1" whole)
  (cd "$d" && "$bench" run "$build/l7" >"$work/run/whole.$i.txt" 2>/dev/null)
done
best "$work"/run/whole.[0-9]*.txt >"$work/run/whole.txt"
report=$(stat -c %s "$d/l7_out.txt")
data=$(stat -c %s "$d/binary.bin")
(cd "$d" && "$bench" floor $((report + data)) $inputs >"$work/run/floor.txt")
(cd "$d" && "$bench" opens 10000 >"$work/run/opens.txt")
cp "$d/l7_out.txt" "$work/run/whole.report"

echo "== stages one by one, best of $runs" >&2
for i in $(seq "$runs"); do
  s1=$(scratch "$w1" stages)
  (cd "$s1" && "$bench" stages >"$work/run/stages.$i.txt" </dev/null 2>/dev/null)
done
best "$work"/run/stages.[0-9]*.txt >"$work/run/stages.txt"
cmp -s "$s1/l7_out.txt" "$work/run/whole.report" || echo "warning: the staged run's report differs from the whole run's" >&2
rm -f "$work/run/whole.report"

echo "== stages with the queries doubled, best of $runs" >&2
for i in $(seq "$runs"); do
  s2=$(scratch "$w2" stages2)
  (cd "$s2" && "$bench" stages >"$work/run/stages2.$i.txt" </dev/null 2>/dev/null)
done
best "$work"/run/stages2.[0-9]*.txt >"$work/run/stages2.txt"
report2=$(stat -c %s "$s2/l7_out.txt")

# The queries that open the data file (the generated files hold two lines per
# query): a search with a section or a cost, a correction with a name.
searching() { LC_ALL=C awk 'NR % 2 == 1 { s = $0 } NR % 2 == 0 && !(s ~ /^[ \t]*$/ && $1 + 0 == 0) { n++ } END { print n + 0 }' "$1"; }
correcting() { LC_ALL=C awk 'NR % 2 == 1 && $0 !~ /^[ \t]*$/ { n++ } END { print n + 0 }' "$1"; }
extra_search=$(( $(searching "$w2/find02.dat") - $(searching "$w1/find02.dat") ))
extra_edit=$(( $(correcting "$w2/doedit.dat") - $(correcting "$w1/doedit.dat") ))
open_ro=$(val opens.read_us "$work/run/opens.txt")
open_rw=$(val opens.write_us "$work/run/opens.txt")

T=$work/run/stages.txt T2=$work/run/stages2.txt
status=$(val run.status "$work/run/whole.txt")
wall=$(val run.wall "$work/run/whole.txt")
peak=$(val run.peak_kib "$work/run/whole.txt")
floor=$(val floor.wall "$work/run/floor.txt")
nrec=$((data / 30))
awk -v wall="$wall" -v floor="$floor" -v peak="$peak" -v nrec="$nrec" -v status="$status" \
    -v report="$report" -v data="$data" -v report2="$report2" -v q="$queries" \
    -v tree="$tree" -v records="$records" -v seed="$seed" \
    -v xs="$extra_search" -v xe="$extra_edit" -v ro="$open_ro" -v rw="$open_rw" '
  FNR == 1 { file++ }
  file == 1 { a[$1] = $2 }
  file == 2 { b[$1] = $2 }
  END {
    printf "tree %s, seed %d, %d records in crat.dat, %d queries per query file\n", tree, seed, records, q
    printf "%-24s %10s %10s\n", "stage (seconds)", q " q", 2 * q " q"
    n = split("1.create 2.list 3.append 4.list 5.find_by_trainer 6.find_by_section_and_cost 7.correct_costs 8.list close", stage, " ")
    for (i = 1; i <= n; i++) printf "%-30s %10.3f %10.3f\n", stage[i], a["stage." stage[i]], b["stage." stage[i]]
    lq = a["stage.2.list"] + a["stage.4.list"] + a["stage.8.list"]
    qq = a["stage.5.find_by_trainer"] + a["stage.6.find_by_section_and_cost"] + a["stage.7.correct_costs"]
    qq2 = b["stage.5.find_by_trainer"] + b["stage.6.find_by_section_and_cost"] + b["stage.7.correct_costs"]
    printf "%-24s %10.3f %10.3f\n", "stages total", a["stages.total"], b["stages.total"]
    printf "%-24s %10.3f\n", "three listings", lq
    printf "%-24s %10.3f %10.3f\n", "three query stages", qq, qq2
    extra = report2 - report
    mbps = (report + data) / floor
    printf "doubling the queries adds %.3f s (search by trainer %+.3f, by section and cost %+.3f, correction %+.3f) and %d report bytes\n", \
      qq2 - qq, b["stage.5.find_by_trainer"] - a["stage.5.find_by_trainer"], b["stage.6.find_by_section_and_cost"] - a["stage.6.find_by_section_and_cost"], \
      b["stage.7.correct_costs"] - a["stage.7.correct_costs"], extra
    printf "  the cost of that output at the I/O floor: %.3f s\n", extra / mbps
    printf "  the data file opened and closed once per added query that searches: %d x %.1f us + %d x %.1f us = %.3f s\n", \
      xs, ro, xe, rw, (xs * ro + xe * rw) / 1e6
    printf "whole run: %.3f s wall, exit status %d, report %d bytes, data file %d bytes (%d records)\n", \
      wall, status, report, data, nrec
    printf "I/O floor: %.3f s; whole run / floor = %.2f (target 3)\n", floor, wall / floor
    printf "peak memory: %.1f MB (budget 64 MB + 40 B x %d records = %.1f MB)\n", \
      peak / 1024, nrec, 64 + 40 * nrec / 1048576
    printf "query stages / listings = %.2f (target below 1)\n", qq / lq
  }' "$T" "$T2"
