#!/usr/bin/env bash
# The benchmark: builds the program in release mode, generates large
# workloads (cached by seed, size and number of queries), runs the whole
# program on them at several thread counts, times every stage, compares the
# whole run with the I/O floor of the same files (each timing after a sync,
# so that the page cache holds no dirty pages before either side), times the
# searches of one section with and without them, the run under a memory
# limit against the run without it, and the export of the data file against
# one listing, and says for every target whether it is met. Exits 1 when one
# is not.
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
usage() {
  echo "usage: $0 [-n RECORDS] [-q QUERIES] [--seed SEED] [--tree SOURCE_TREE]" >&2
  exit 2
}
# The whole number $1, positive unless $2 is 0; a usage error otherwise.
number() {
  case $1 in '' | *[!0-9]*) usage ;; esac
  [ "${2:-1}" = 0 ] || [ "$((10#$1))" -gt 0 ] || usage
  echo "$((10#$1))"
}
records=1000000 queries=10000 seed=1 tree=$root
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage  # every option takes a value
  case $1 in
    -n) records=$(number "$2") || exit 2 ;;
    -q) queries=$(number "$2") || exit 2 ;;
    --seed) seed=$(number "$2" 0) || exit 2 ;;
    --tree) [ -d "$2" ] || usage; tree=$(cd "$2" && pwd) ;;
    *) usage ;;
  esac
  shift 2
done
work=${L7_BENCH_DIR:-$root/build-bench}
build=$tree/build-bench
jobs=$(nproc 2>/dev/null || echo 2)
cores=$(nproc 2>/dev/null || echo 1)  # the cores this process may use, as the program counts them

echo "== release build in $build" >&2
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DL7_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target l7 l7core >/dev/null
"${CXX:-c++}" -O2 -std=c++17 -I "$tree/src" "$here/l7bench.cpp" "$build/libl7core.a" -lpthread -o "$build/l7bench"
bench=$build/l7bench
inputs="crat.dat add.dat find01.dat find02.dat doedit.dat"
# Every timing begins with no dirty pages in the page cache: sync first,
# outside the time taken (the floor does the same before each of its tries).
timed() {
  sync
  "$bench" "$@"
}

# Generates (once) the workload of $1 queries ($2: extra options of gen.py,
# $3: its name); prints its directory.
workload() {
  local dir=$work/workload/seed$seed-n$records-q$1${3:+-$3}
  if [ ! -f "$dir/done" ]; then
    echo "== generating $dir" >&2
    python3 "$here/gen.py" --seed "$seed" -n "$records" -q "$1" ${2:+$2} -o "$dir"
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
w3=$(workload "$queries" --one-section one-section)

# Merges "key value" files of whole runs: the least time, the most memory.
best() { awk '{ if (!($1 in v) || ($1 ~ /peak/ ? $2 > v[$1] : $2 < v[$1])) v[$1] = $2 } END { for (k in v) print k, v[k] }' "$@"; }
# Of staged runs, the one whose stages took least in all; its stages add up to its total.
best_staged() {
  local f b="" bt=""
  for f in "$@"; do
    t=$(val stages.total "$f")
    if [ -z "$bt" ] || awk -v a="$t" -v b="$bt" 'BEGIN { exit !(a < b) }'; then b=$f bt=$t; fi
  done
  cat "$b"
}
runs=${L7_BENCH_RUNS:-3}
mkdir -p "$work/run"
rm -f "$work"/run/*.txt "$work"/run/*.report "$work"/run/*.data  # figures of an earlier run

# Whole runs of workload 1 at every thread count; "all" leaves L7_THREADS unset.
identical=1
thread_counts="1 2 4 8 all"
for t in $thread_counts; do
  echo "== whole run, $t threads, best of $runs" >&2
  for i in $(seq "$runs"); do
    d=$(scratch "$w1" whole)
    if [ "$t" = all ]; then
      (cd "$d" && unset L7_THREADS && timed run "$build/l7" >"$work/run/whole-$t.$i.txt" 2>/dev/null)
    else
      (cd "$d" && export L7_THREADS=$t && timed run "$build/l7" >"$work/run/whole-$t.$i.txt" 2>/dev/null)
    fi
  done
  best "$work"/run/whole-$t.[0-9]*.txt >"$work/run/whole-$t.txt"
  if [ "$t" = 1 ]; then
    cp "$d/l7_out.txt" "$work/run/one-thread.report"
    cp "$d/binary.bin" "$work/run/one-thread.data"
  elif ! cmp -s "$d/l7_out.txt" "$work/run/one-thread.report" || ! cmp -s "$d/binary.bin" "$work/run/one-thread.data"; then
    echo "warning: the files of the run at $t threads differ from those at 1 thread" >&2
    identical=0
  fi
done
report=$(stat -c %s "$d/l7_out.txt")
data=$(stat -c %s "$d/binary.bin")
(cd "$d" && timed floor $((report + data)) $inputs >"$work/run/floor.txt")

# The charset hints cost: whole runs with L7_TEXT_CHARSET unset (the files'
# charset assumed, so the reading looks for signs of another one) and set to
# CP866 (named: no hints), taken in turns; and l7 --check of the same files.
echo "== whole run with L7_TEXT_CHARSET unset and =CP866, and --check, best of $runs" >&2
for i in $(seq "$runs"); do
  d=$(scratch "$w1" hints)
  (cd "$d" && unset L7_TEXT_CHARSET && timed run "$build/l7" >"$work/run/unset.$i.txt" 2>/dev/null)
  d=$(scratch "$w1" hints)
  (cd "$d" && export L7_TEXT_CHARSET=CP866 && timed run "$build/l7" >"$work/run/named.$i.txt" 2>/dev/null)
  (cd "$d" && unset L7_TEXT_CHARSET && timed run "$build/l7" --check >"$work/run/check.$i.txt" 2>/dev/null)
done
best "$work"/run/unset.[0-9]*.txt >"$work/run/unset.txt"
best "$work"/run/named.[0-9]*.txt >"$work/run/named.txt"
best "$work"/run/check.[0-9]*.txt >"$work/run/check.txt"
{
  echo "unset $(val run.wall "$work/run/unset.txt")"
  echo "named $(val run.wall "$work/run/named.txt")"
  echo "check $(val run.wall "$work/run/check.txt")"
  echo "check.status $(val run.status "$work/run/check.txt")"
} >"$work/run/hints.txt"

echo "== stages one by one, best of $runs" >&2
for i in $(seq "$runs"); do
  s1=$(scratch "$w1" stages)
  (cd "$s1" && timed stages >"$work/run/stages.$i.txt" </dev/null 2>/dev/null)
done
best_staged "$work"/run/stages.[0-9]*.txt >"$work/run/stages.txt"
cmp -s "$s1/l7_out.txt" "$work/run/one-thread.report" || echo "warning: the staged run's report differs from the whole run's" >&2
rm -f "$work"/run/one-thread.*

# The export of the data file the run left, against one listing stage of the
# same file on one thread (which rewrites only the report of that directory);
# and the import of that CSV back into the text record format.
echo "== --csv and --json of that data file, one listing at 1 thread, --import of the CSV, best of $runs" >&2
(cd "$s1" && "$build/l7" --csv >"$work/run/export.csv" </dev/null 2>/dev/null)
for i in $(seq "$runs"); do
  (cd "$s1" && export L7_THREADS=1 && timed list >"$work/run/list1.$i.txt" </dev/null 2>/dev/null)
  (cd "$s1" && timed run "$build/l7" --csv >"$work/run/csv.$i.txt" 2>/dev/null)
  (cd "$s1" && timed run "$build/l7" --json >"$work/run/json.$i.txt" 2>/dev/null)
  (cd "$s1" && timed feed "$work/run/export.csv" "$build/l7" --import >"$work/run/import.$i.txt" 2>/dev/null)
done
best "$work"/run/list1.[0-9]*.txt >"$work/run/list1.txt"
best "$work"/run/csv.[0-9]*.txt >"$work/run/csv.txt"
best "$work"/run/json.[0-9]*.txt >"$work/run/json.txt"
best "$work"/run/import.[0-9]*.txt >"$work/run/import.txt"
rm -f "$work/run/export.csv"
{
  echo "list1 $(val list.wall "$work/run/list1.txt")"
  for f in csv json import; do
    echo "$f.wall $(val run.wall "$work/run/$f.txt")"
    echo "$f.peak_kib $(val run.peak_kib "$work/run/$f.txt")"
    echo "$f.status $(val run.status "$work/run/$f.txt")"
  done
} >"$work/run/export.txt"

echo "== stages with the queries doubled, best of $runs" >&2
for i in $(seq "$runs"); do
  s2=$(scratch "$w2" stages2)
  (cd "$s2" && timed stages >"$work/run/stages2.$i.txt" </dev/null 2>/dev/null)
done
best_staged "$work"/run/stages2.[0-9]*.txt >"$work/run/stages2.txt"
report2=$(stat -c %s "$s2/l7_out.txt")

# One section of every record, searched by costs above all of them: with
# the queries, and with them ten times over, so that a ninth of the
# difference is what the queries cost, apart from reading the file and
# building the index once.
echo "== one section, $queries searches above every cost and ten times as many, best of $runs" >&2
for i in $(seq "$runs"); do
  s3=$(scratch "$w3" one-section)
  (cd "$s3" && timed stages >"$work/run/one.$i.txt" </dev/null 2>/dev/null)
  s4=$(scratch "$w3" one-section-tenfold)
  for k in 1 2 3 4 5 6 7 8 9 10; do cat "$w3/find02.dat"; done >"$s4/find02.dat"
  (cd "$s4" && timed stages >"$work/run/onetenfold.$i.txt" </dev/null 2>/dev/null)
done
best_staged "$work"/run/one.[0-9]*.txt >"$work/run/one.txt"
best_staged "$work"/run/onetenfold.[0-9]*.txt >"$work/run/onetenfold.txt"

# The same searches with and without them: whole runs of the one-section
# workload and of the same with an empty find02.dat, taken in turns; the
# difference is what the searches add, their stage's one-time part included.
echo "== one section, whole runs with the $queries searches and without, best of $runs" >&2
for i in $(seq "$runs"); do
  d=$(scratch "$w3" one-whole)
  (cd "$d" && timed run "$build/l7" >"$work/run/onewith.$i.txt" 2>/dev/null)
  d=$(scratch "$w3" one-whole)
  : >"$d/find02.dat"
  (cd "$d" && timed run "$build/l7" >"$work/run/onewithout.$i.txt" 2>/dev/null)
done
best "$work"/run/onewith.[0-9]*.txt >"$work/run/onewith.txt"
best "$work"/run/onewithout.[0-9]*.txt >"$work/run/onewithout.txt"
{
  echo "with $(val run.wall "$work/run/onewith.txt")"
  echo "without $(val run.wall "$work/run/onewithout.txt")"
} >"$work/run/onewhole.txt"

# Under a memory limit: whole runs with the address space limited
# (L7_BENCH_LIMIT_KIB, 30,000 KiB: a quarter of the memory budget, short of
# the records and their indexes) and without, at the same L7_THREADS, taken
# in turns, with a tenth of the queries and with all of them; the files must
# be the same.
limit=${L7_BENCH_LIMIT_KIB:-30000}
w0=$(workload $((queries / 10 > 0 ? queries / 10 : 1)))
: >"$work/run/limits.txt"
for q in $((queries / 10 > 0 ? queries / 10 : 1)) "$queries"; do
  [ "$q" = "$queries" ] && wl=$w1 || wl=$w0
  for t in all 1; do
    echo "== $q queries, $t threads, under $limit KiB and without, best of $runs" >&2
    same=1
    for i in $(seq "$runs"); do
      for side in free limited; do
        d=$(scratch "$wl" "limit-$side")
        (
          cd "$d"
          [ "$t" = all ] && unset L7_THREADS || export L7_THREADS=$t
          [ "$side" = free ] || ulimit -v "$limit"
          timed run "$build/l7" >"$work/run/limit-$q-$t-$side.$i.txt" 2>/dev/null
        )
      done
      cmp -s "$work/run/limit-free/l7_out.txt" "$work/run/limit-limited/l7_out.txt" &&
        cmp -s "$work/run/limit-free/binary.bin" "$work/run/limit-limited/binary.bin" || same=0
    done
    best "$work"/run/limit-$q-$t-free.[0-9]*.txt >"$work/run/limit-free.txt"
    best "$work"/run/limit-$q-$t-limited.[0-9]*.txt >"$work/run/limit-limited.txt"
    echo "$q-$t $(val run.wall "$work/run/limit-free.txt") $(val run.wall "$work/run/limit-limited.txt") $same $(val run.status "$work/run/limit-limited.txt")" >>"$work/run/limits.txt"
  done
done

T=$work/run/stages.txt T2=$work/run/stages2.txt
floor=$(val floor.wall "$work/run/floor.txt")
threads_all=$(val stages.threads "$T")
nrec=$((data / 30))
for t in $thread_counts; do
  echo "whole-$t $(val run.wall "$work/run/whole-$t.txt") $(val run.peak_kib "$work/run/whole-$t.txt") $(val run.status "$work/run/whole-$t.txt")"
done >"$work/run/threads.txt"
awk -v floor="$floor" -v nrec="$nrec" -v report="$report" -v data="$data" -v report2="$report2" -v q="$queries" \
    -v tree="$tree" -v records="$records" -v seed="$seed" -v cores="$cores" -v all="$threads_all" \
    -v identical="$identical" -v load="$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)" -v limit="$limit" '
  FNR == 1 { file++ }
  file == 1 { a[$1] = $2 }
  file == 2 { b[$1] = $2 }
  file == 3 { one[$1] = $2 }
  file == 4 { ten[$1] = $2 }
  file == 5 { wall[$1] = $2; peak[$1] = $3; status[$1] = $4 }
  file == 6 { ex[$1] = $2 }
  file == 7 { hint[$1] = $2 }
  file == 8 { whole1[$1] = $2 }
  file == 9 { lim[++nlim] = $1; free_[$1] = $2; limited[$1] = $3; same_[$1] = $4; lstatus[$1] = $5 }
  function verdict(ok) { if (!ok) failed++; return ok ? "met" : "NOT MET" }
  END {
    printf "tree %s, seed %d, %d records in crat.dat, %d queries per query file\n", tree, seed, records, q
    printf "this machine: %d cores usable, load average %s\n", cores, load
    printf "%-40s %9s %9s\n", "stage (seconds, all cores)", q " q", 2 * q " q"
    n = split("1.create 2.list 3.append 4.list 5.find_by_trainer 6.find_by_section_and_cost 7.correct_costs 8.list", key, " ")
    split("1 create from crat.dat|2 list|3 append add.dat|4 list|5 search by trainer, find01.dat|6 search by section and cost, find02.dat|7 correction, doedit.dat|8 list", name, "|")
    sum = 0; sum2 = 0
    for (i = 1; i <= n; i++) {
      printf "%-40s %9.3f %9.3f\n", name[i], a["stage." key[i]], b["stage." key[i]]
      sum += a["stage." key[i]]; sum2 += b["stage." key[i]]
    }
    printf "%-40s %9.3f %9.3f\n", "the report closed", a["stage.close"], b["stage.close"]
    sum += a["stage.close"]; sum2 += b["stage.close"]
    printf "%-40s %9.3f %9.3f\n", "sum of the stages", sum, sum2
    printf "%-40s %9.3f %9.3f\n", "  + opening the report = staged run", a["stages.total"], b["stages.total"]
    w = wall["whole-all"]
    printf "whole run %.3f s: the staged run %.3f s and %+.3f s outside the stages (starting and ending the process,\n", w, a["stages.total"], w - a["stages.total"]
    printf "  the screen and the closing question; the two are timed in separate runs, so a small negative rest is noise)\n"
    lq = a["stage.2.list"] + a["stage.4.list"] + a["stage.8.list"]
    qq = a["stage.5.find_by_trainer"] + a["stage.6.find_by_section_and_cost"] + a["stage.7.correct_costs"]
    qq2 = b["stage.5.find_by_trainer"] + b["stage.6.find_by_section_and_cost"] + b["stage.7.correct_costs"]
    mbps = (report + data) / floor
    printf "three listings %.3f s, three query stages %.3f s (%.2f of the listings)\n", lq, qq, qq / lq
    printf "doubling the queries adds %.3f s (search by trainer %+.3f, by section and cost %+.3f, correction %+.3f)\n", \
      qq2 - qq, b["stage.5.find_by_trainer"] - a["stage.5.find_by_trainer"], \
      b["stage.6.find_by_section_and_cost"] - a["stage.6.find_by_section_and_cost"], \
      b["stage.7.correct_costs"] - a["stage.7.correct_costs"]
    printf "  and %d report bytes, which at the I/O floor take %.3f s\n", report2 - report, (report2 - report) / mbps
    printf "report %d bytes, data file %d bytes (%d records); I/O floor %.3f s\n", report, data, nrec, floor
    printf "%-14s %10s %9s %9s\n", "threads", "whole run", "/ floor", "peak MB"
    split("1 2 4 8 all", tc, " ")
    for (i = 1; i <= 5; i++) {
      k = "whole-" tc[i]
      label = tc[i] == "all" ? "all (" all ")" : tc[i]
      printf "%-14s %9.3fs %9.2f %9.1f%s\n", label, wall[k], wall[k] / floor, peak[k] / 1024, status[k] ? "  exit status " status[k] : ""
    }
    budget = 64 + 40 * nrec / 1048576
    most = 0
    for (k in peak) if (peak[k] > most) most = peak[k]
    search = (ten["stage.6.find_by_section_and_cost"] - one["stage.6.find_by_section_and_cost"]) / 9
    setup = one["stage.6.find_by_section_and_cost"] - search
    listing = one["stage.2.list"]
    printf "one section of %d records: listing %.4f s; the search stage %.4f s with %d queries, %.4f s with %d:\n", \
      records, listing, one["stage.6.find_by_section_and_cost"], q, ten["stage.6.find_by_section_and_cost"], 10 * q
    printf "  %d queries %.4f s, reading the file and building the index once %.4f s\n", q, search, setup
    printf "target: whole run <= 2 x the I/O floor (page cache clean before each side) at all cores: %.2f; at 1 thread %.2f: %s\n", w / floor, wall["whole-1"] / floor, verdict(w <= 2 * floor && status["whole-all"] == 0)
    printf "target: the run at 8 threads >= 2.5 times as fast as at 1 (8 idle cores): %.2f times: %s\n", wall["whole-1"] / wall["whole-8"], verdict(wall["whole-1"] >= 2.5 * wall["whole-8"])
    added = whole1["with"] - whole1["without"]
    printf "whole runs of one section: %.3f s with the %d searches, %.3f s with an empty find02.dat; the searches alone %.2f %% of the staged run\n", \
      whole1["with"], q, whole1["without"], 100 * search / (one["stages.total"] - search)
    printf "target: %d searches by section and cost that reach no record, one section: added time, one-time part included, <= 5 %% of the run without them: %+.4f s, %.1f %%: %s\n", \
      q, added, 100 * added / whole1["without"], verdict(added <= 0.05 * whole1["without"])
    for (j = 1; j <= nlim; j++) {
      lk = lim[j]; split(lk, qt, "-")
      printf "target: %d queries per file at %s threads under %d KiB <= 3 x without the limit, files the same: %.3f s against %.3f s, %.2f times, %s: %s\n", \
        qt[1], qt[2], limit, limited[lk], free_[lk], limited[lk] / free_[lk], same_[lk] ? "the same" : "OTHER FILES", \
        verdict(limited[lk] <= 3 * free_[lk] && same_[lk] && lstatus[lk] == 0)
    }
    printf "target: peak memory <= 64 MB + 40 B x %d records = %.1f MB: %.1f MB: %s\n", nrec, budget, most / 1024, verdict(most / 1024 <= budget)
    printf "export of the data file (%d records): --csv %.3f s (%.1f MB peak), --json %.3f s (%.1f MB peak); one listing at 1 thread %.3f s\n", \
      nrec, ex["csv.wall"], ex["csv.peak_kib"] / 1024, ex["json.wall"], ex["json.peak_kib"] / 1024, ex["list1"]
    printf "target: --csv and --json each <= one listing at 1 thread: %.2f and %.2f of it: %s\n", \
      ex["csv.wall"] / ex["list1"], ex["json.wall"] / ex["list1"], \
      verdict(ex["csv.wall"] <= ex["list1"] && ex["json.wall"] <= ex["list1"] && ex["csv.status"] == 0 && ex["json.status"] == 0)
    printf "import of that CSV (%d records): --import %.3f s (%.1f MB peak, the records held), %.2f of one listing at 1 thread, status %d\n", \
      nrec, ex["import.wall"], ex["import.peak_kib"] / 1024, ex["import.wall"] / ex["list1"], ex["import.status"]
    printf "target: the same report and data file at 1, 2, 4, 8 and all threads: %s\n", verdict(identical)
    printf "whole run with L7_TEXT_CHARSET unset (charset hints looked for) %.3f s, =CP866 (none) %.3f s; l7 --check %.3f s\n", \
      hint["unset"], hint["named"], hint["check"]
    printf "target: the hints cost nothing measurable (unset <= 1.03 x named) and the workload checks clean: %.3f, status %d: %s\n", \
      hint["unset"] / hint["named"], hint["check.status"], verdict(hint["unset"] <= 1.03 * hint["named"] && hint["check.status"] == 0)
    exit failed ? 1 : 0
  }' "$T" "$T2" "$work/run/one.txt" "$work/run/onetenfold.txt" "$work/run/threads.txt" "$work/run/export.txt" "$work/run/hints.txt" \
    "$work/run/onewhole.txt" "$work/run/limits.txt"
