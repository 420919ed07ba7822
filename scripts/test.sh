#!/usr/bin/env bash
# Builds the program and runs every test: the Linux suite, and (unless
# --linux-only) the Windows builds: i686 compiled and linked, x86_64 run under
# wine64. Ends non-zero on any failure. Expects scripts/setup.sh to have run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
linux_only=0
for arg in "$@"; do
  case "$arg" in
    --linux-only) linux_only=1 ;;
    *) echo "test.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

echo "== Linux build and tests"
cmake -S "$root" -B "$root/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/linux" -j "$jobs"
(cd "$root/build/linux" && ctest --output-on-failure -j "$jobs")

if [ "$linux_only" -eq 1 ] || [ ! -x "$root/scripts/windows-test.sh" ]; then
  exit 0
fi
"$root/scripts/windows-test.sh"
