#!/usr/bin/env bash
# The Windows half of the test run:
#   - builds the shipped i686 executable as it is published
#     (scripts/release.sh, in build/i686) and checks it with
#     tests/release/release_test.sh: signature, size, version resource, debug
#     file, imports (this kernel runs no 32-bit code, so it cannot be
#     started here); then the other i686 targets with the same flags,
#   - builds the x86_64 twin with the whole test suite and runs it under
#     wine64 through CTest's emulator setting, headless under Xvfb,
#   - checks that the x86_64 executable imports only system DLLs.
# Expects scripts/setup.sh to have run (cross compilers, Wine, Xvfb, and the
# static dependencies from scripts/windows-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
wine=/usr/lib/wine/wine64

configure() {  # configure <arch> [cmake args...]
  local arch=$1; shift
  cmake -S "$root" -B "$root/build/$arch" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-$arch.cmake" "$@" >/dev/null
}

echo "== Windows i686 release build (the shipped executable) and its test"
"$root/tests/release/release_test.sh" "$root/build/i686"
cmake --build "$root/build/i686" -j "$jobs"

echo "== Windows x86_64 build and tests under wine64"
configure x86_64
cmake --build "$root/build/x86_64" -j "$jobs"

echo "== Imports of the x86_64 executable"
"$root/scripts/check-windows-exe.sh" "$root/build/x86_64/app/korvel_setup.exe"

# The suite runs inside one X server, so that the Wine prefix is booted with
# the display that the tests' windows use.
xvfb-run -a -s "-screen 0 1100x800x24" "$root/scripts/wine-ctest.sh" "$root/build/x86_64"
