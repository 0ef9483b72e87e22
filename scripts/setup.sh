#!/usr/bin/env bash
# Installs what is missing on a Debian machine, with apt-get.
#   bash scripts/setup.sh build   what the build and the example run need
#   bash scripts/setup.sh test    that, and what the tests need (the default)
# As root it installs; as another user it prints the exact line to run and
# fails, so that no password prompt comes in the middle of a run.
set -euo pipefail
what=${1:-test}
case $what in
  build|test) ;;
  *) echo "usage: bash scripts/setup.sh [build|test]" >&2; exit 2 ;;
esac

have() { command -v "$1" >/dev/null 2>&1; }
need=()
# The build: CMake with Ninja and a C++17 compiler; iconv shows the report.
have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have g++ || need+=(g++)
have iconv || need+=(libc-bin)
if [ "$what" = test ]; then
  # The unit tests, the sanitizers and the fuzz targets.
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  have clang++ || need+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    need+=(libclang-rt-dev)
  # The end-to-end and screen tests.
  have python3 || need+=(python3)
  have setsid || need+=(util-linux)
  have tmux || need+=(tmux)
  # The manual pages' test, and the package: dpkg-shlibdeps and file let
  # CPack compute the shared-library dependencies, lintian checks the result.
  have groff || need+=(groff-base)
  have man || need+=(man-db)
  have dpkg-shlibdeps || need+=(dpkg-dev)
  have file || need+=(file)
  have lintian || need+=(lintian)
fi
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${need[*]}; install them with" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi
echo "installing: ${need[*]}"
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
