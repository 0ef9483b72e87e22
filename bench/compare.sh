#!/usr/bin/env bash
# Byte-identity check between two builds of the program: runs both on a set
# of generated and hand-made workloads, each at every thread count of
# L7_COMPARE_THREADS (default: 1, 2, 8 and every core), and compares the report, the data file, the screen output and the exit
# status; two of the workloads are read in UTF-8 too. A workload may set a limit on the address space (ulimit -v, in KiB)
# under which both builds answer the queries by reading the data file record
# by record, as they must when the records do not fit in memory.
#
#   bash bench/compare.sh OLD_L7 NEW_L7
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$(readlink -f "$1") new=$(readlink -f "$2")
thread_counts=${L7_COMPARE_THREADS:-1 2 8 all}
tmp=$(mktemp -d)
# The limit of the record-by-record workload: room for the program and its
# buffers, not for the data file's records and their indexes.
MEMORY_LIMIT_KIB=${MEMORY_LIMIT_KIB:-25000}
trap 'rm -rf "$tmp"' EXIT

# Hand-made edge cases: repeated names, names of exactly 9 characters, misses,
# empty and blank queries, the same section corrected twice, costs by cost
# alone, unreadable costs, negative and zero costs, CR LF line ends.
edge() {
  python3 - "$1" "$2" <<'PY'
import os, sys
out, variant = sys.argv[1], int(sys.argv[2])
def w(name, text):
    open(os.path.join(out, name), "wb").write(text.encode("cp866"))
recs = [("Бокс", "Петров П.", "1.5", "100", "12"), ("Плавание", "Иванов", "2", "99.99", "8"),
        ("Бокс", "Сидоров", "1", "250.5", "010"), (" Теннис ", "Петров П.", "1.25", "-5", "3"),
        ("Шахматы", "Ivanov A.", "3", "0", "0x1F"), ("Бокс", "Ivanov A.", "2.5", "1e3", "7"),
        ("Футбол", "Орлов", "90", "1234.5678", "22"), ("Плавание", "Орлов", "1", "16777216", "5")]
create_text = "".join("%s\n%s\n%s\n%s\n%s\n" % r for r in recs[:6])
append_text = "".join("%s\n%s\n%s\n%s\n%s\n" % r for r in recs[6:])
trainer_text = "Петров П.\nИванов\nnobody\n\n  Орлов  \nIvanov A.\nпетров\nАлександров\nСидоров"
section_text = ("Бокс\n100\nБокс\n0\n\n50\n\n0\nПлавание\n-5\nНет\n1\nШахматы\n0\n\n1000\nБокс\n12,5 rest\n"
          "Теннис\n-5\n\n16777216\n")
correction_text = ("Шахматы\n55\nБокс\n300\nБокс\n301\nПлавание\n0\nНет\n5\n\n7\nФутбол\n-2.5\nТеннис\n4e7\nБокс\n302\n")
if variant == 1:
    section_text += "\nБокс\n0\n"        # a blank line: an extra empty query keeping the cost
    correction_text += "Шахматы\nabc\n"      # an unreadable cost
if variant == 2:
    crlf = lambda t: t.replace("\n", "\r\n")
    create_text, append_text, trainer_text, section_text, correction_text = map(crlf, (create_text, append_text, trainer_text, section_text, correction_text))
    section_text += "Бокс\n"             # a section with no cost at the end
if variant == 3:
    append_text = ""
    create_text = ""                        # an empty data file
w("crat.dat", create_text); w("add.dat", append_text); w("find01.dat", trainer_text); w("find02.dat", section_text); w("doedit.dat", correction_text)
PY
}

# The inputs of directory $1 in UTF-8 into $2, with what reading UTF-8 meets
# besides: a sign code page 866 lacks, a byte of no character, a sequence cut
# short, a tag character that iconv drops.
in_utf8() {
  python3 - "$1" "$2" <<'PY'
import os, sys
src, out = sys.argv[1:3]
odd = ["\u20ac".encode(), b"\xff", b"\xe2\x82", "\U000E0041".encode()]
for name in os.listdir(src):
    if not name.endswith(".dat"):
        continue
    text = open(os.path.join(src, name), "rb").read().decode("cp866").encode("utf-8")
    if name == "crat.dat":
        lines = text.split(b"\n")
        for k, extra in zip(range(0, len(lines), 5), odd):
            lines[k] += extra
        text = b"\n".join(lines)
    open(os.path.join(out, name), "wb").write(text)
PY
}

run_case() {  # name, directory of inputs, address-space limit in KiB or "-", [argument]; $charset: L7_TEXT_CHARSET
  local name=$1 src=$2 limit=$3
  shift 3
  local threads
  for threads in $thread_counts; do
    for which in old new; do
      local d=$tmp/$name-$which bin
      [ $which = old ] && bin=$old || bin=$new
      mkdir -p "$d" && cp "$src"/*.dat "$d/"
      set +e
      (
        cd "$d"
        [ "$threads" = all ] && unset L7_THREADS || export L7_THREADS=$threads
        [ -z "${charset:-}" ] || export L7_TEXT_CHARSET=$charset
        [ "$limit" = - ] || ulimit -v "$limit"
        setsid "$bin" "$@" </dev/null >stdout.txt 2>stderr.txt
      )
      echo $? >"$d/status.txt"
      set -e
    done
    for f in l7_out.txt binary.bin stdout.txt stderr.txt status.txt; do
      if ! cmp -s "$tmp/$name-old/$f" "$tmp/$name-new/$f"; then
        echo "DIFFERENT: $name, $threads threads: $f"
        fails=$((fails + 1))
      fi
    done
    local under=""
    [ "$limit" = - ] || under=", under $limit KiB"
    echo "$name, $threads threads$under: $(stat -c %s "$tmp/$name-new/l7_out.txt") report bytes, status $(cat "$tmp/$name-new/status.txt")"
    rm -rf "$tmp/$name-old" "$tmp/$name-new"
  done
}

fails=0
for v in 0 1 2 3; do
  mkdir -p "$tmp/in-edge$v" && edge "$tmp/in-edge$v" $v
  run_case "edge$v" "$tmp/in-edge$v" -
done
run_case edge0-debug "$tmp/in-edge0" - debug
# seed, records, queries, repeated names, address-space limit in KiB ("-": none)
for workload in "1 40 400 0.5 -" "2 300 3000 0.3 -" "3 2000 2000 0.1 -" "4 20000 3000 0.04 -" "5 1 50 0 -" \
                "6 400000 300 0.02 -" "6 400000 300 0.02 $MEMORY_LIMIT_KIB"; do
  set -- $workload
  mkdir -p "$tmp/in-gen$1"
  [ -f "$tmp/in-gen$1/crat.dat" ] || python3 "$here/gen.py" --seed "$1" -n "$2" -q "$3" --repeat "$4" -o "$tmp/in-gen$1"
  run_case "gen-seed$1-n$2-q$3" "$tmp/in-gen$1" "$5"
done
# The same inputs read as UTF-8.
for source in edge0 gen4; do
  mkdir -p "$tmp/in-$source-utf8" && in_utf8 "$tmp/in-$source" "$tmp/in-$source-utf8"
  charset=UTF-8 run_case "$source-utf8" "$tmp/in-$source-utf8" -
done
if [ $fails -ne 0 ]; then
  echo "$fails differences"
  exit 1
fi
echo "all identical"
