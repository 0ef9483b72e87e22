#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree (default build/),
# lists it, checks it with lintian (no error, no warning but the one the
# package overrides), unpacks it into a scratch root and tries the program
# from there:
# its --version, and a run on the packaged examples that must give the same
# report, data file, screen output and status as the built program on
# examples/. The last line says what was checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
root_dir=$PWD

fail() { echo "package: $*" >&2; exit 1; }

version=$(sed -n 's/^#define L7_VERSION "\(.*\)"$/\1/p' "$build/generated/l7_version.h")
[ -n "$version" ] || fail "no version in $build/generated/l7_version.h (configure $build first)"
arch=$(dpkg --print-architecture)
deb="$build/package/l7_${version}_${arch}.deb"

rm -rf "$build/package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package"
[ -f "$deb" ] || fail "cpack made no $deb"

echo "== dpkg-deb -I $deb"
dpkg-deb -I "$deb"
echo "== dpkg-deb -c $deb"
dpkg-deb -c "$deb" | tee "$build/package/contents.txt"

for field in Package Version Architecture Maintainer Section Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the control file has no $field"
done
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in *libc6*) ;; *) fail "Depends does not name libc6: $depends" ;; esac
for file in usr/bin/l7 usr/share/man/man1/l7.1.gz usr/share/man/ru/man1/l7.1.gz \
            usr/share/doc/l7/README.md usr/share/doc/l7/changelog.gz usr/share/doc/l7/copyright \
            usr/share/doc/l7/examples/crat.dat usr/share/doc/l7/examples/utf-8/crat.dat; do
  grep -q " \./$file\$" "$build/package/contents.txt" || fail "the package lacks /$file"
done

# lintian: errors and warnings fail; only the code page 866 examples'
# national-encoding may be overridden.
echo "== lintian $deb"
lintian --tag-display-limit 0 --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"
overridden=$(lintian --tag-display-limit 0 --show-overrides "$deb" | sed -n 's/^O: l7: \([^ ]*\).*/\1/p' | sort -u)
echo "overridden: ${overridden:-none}"
[ -z "$(echo "$overridden" | grep -vx national-encoding)" ] || fail "lintian tags overridden beyond national-encoding: $overridden"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
program="$scratch/root/usr/bin/l7"

got=$(setsid "$program" --version </dev/null)
[ "$got" = "l7 $version" ] || fail "the packaged l7 --version says \"$got\", not \"l7 $version\""

# The same run of the packaged program on the packaged examples and of the
# built one on examples/, each in a scratch copy, without a terminal.
run() {  # run DIR PROGRAM EXAMPLES
  mkdir "$1"
  cp "$3"/*.dat "$1"/
  local status=0
  (cd "$1" && env -u L7_TEXT_CHARSET -u L7_THREADS LANG=C.UTF-8 \
     setsid "$2" </dev/null >stdout 2>stderr) || status=$?
  echo "$status" >"$1/status"
}
run "$scratch/packaged" "$program" "$scratch/root/usr/share/doc/l7/examples"
run "$scratch/built" "$root_dir/$build/l7" "$root_dir/examples"
for name in status l7_out.txt binary.bin stdout stderr; do
  cmp "$scratch/built/$name" "$scratch/packaged/$name" ||
    fail "the packaged program's $name differs from the built one's"
done
# The examples warn of one line (a trainer longer than its field): 15.
[ "$(cat "$scratch/packaged/status")" = 15 ] || fail "the examples ended with status $(cat "$scratch/packaged/status")"

# The summary: the package, its files and the packages it depends on.
echo "$(basename "$deb") tried: $(grep -vc '/$' "$build/package/contents.txt") files, lintian clean" \
     "(${overridden:-nothing} overridden), needs $(echo "$depends" | sed -E 's/ \([^)]*\)//g; s/,//g')"
