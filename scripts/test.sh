#!/usr/bin/env bash
# Builds the program and runs every test: the Linux suite, the Linux suite
# again under ASan+UBSan and under TSan (scripts/sanitize.sh), the fuzz
# targets' corpora and a short fuzzing of each (scripts/fuzz.sh), and (unless
# --linux-only) the Windows builds: i686 built as published and checked
# (tests/release/release_test.sh), x86_64 run under wine64. --no-sanitizers
# leaves the sanitized suites and the fuzzing out.
# Ends non-zero on any failure. Expects scripts/setup.sh to have run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
linux_only=0
sanitizers=1
for arg in "$@"; do
  case "$arg" in
    --linux-only) linux_only=1 ;;
    --no-sanitizers) sanitizers=0 ;;
    *) echo "test.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

# Every build of this script, the sanitized and the Windows ones too, goes
# through ccache with its store outside the clone, so a second run on one
# machine compiles only what changed, whichever folder the clone is in.
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-/var/cache/korvel/ccache}"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=5G
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  mkdir -p "$CCACHE_DIR"
fi

echo "== Linux build and tests"
cmake -S "$root" -B "$root/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/linux" -j "$jobs"
(cd "$root/build/linux" && ctest --output-on-failure -j "$jobs")

if [ "$sanitizers" -eq 1 ]; then
  "$root/scripts/sanitize.sh" address thread
  "$root/scripts/fuzz.sh"
fi

if [ "$linux_only" -eq 1 ] || [ ! -x "$root/scripts/windows-test.sh" ]; then
  exit 0
fi
"$root/scripts/windows-test.sh"
