#!/usr/bin/env bash
# The Windows half of the test run:
#   --release  builds the shipped i686 executable as it is published
#              (scripts/release.sh, in build/i686) and checks it with
#              tests/release/release_test.sh: signature, size, version
#              resource, debug file, imports (this kernel runs no 32-bit
#              code, so it cannot be started here); then the other i686
#              targets with the same flags;
#   --build    builds the x86_64 twin with the whole test suite and checks
#              that its executable imports only system DLLs;
#   --test     runs that suite under wine64 through CTest's emulator
#              setting, headless under Xvfb.
# Without an argument, all three in that order. The static Windows libraries
# come from scripts/windows-deps.sh, run first (seconds once they are built).
# Expects scripts/setup.sh to have run (cross compilers, Wine, Xvfb).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(--release --build --test)

for step in "${steps[@]}"; do
  case "$step" in
    --release)
      "$root/scripts/windows-deps.sh" i686
      echo "== Windows i686 release build (the shipped executable) and its test"
      "$root/tests/release/release_test.sh" "$root/build/i686"
      cmake --build "$root/build/i686" -j "$jobs"
      ;;
    --build)
      "$root/scripts/windows-deps.sh" x86_64
      echo "== Windows x86_64 build"
      cmake -S "$root" -B "$root/build/x86_64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-x86_64.cmake" >/dev/null
      cmake --build "$root/build/x86_64" -j "$jobs"
      echo "== Imports of the x86_64 executable"
      "$root/scripts/check-windows-exe.sh" "$root/build/x86_64/app/korvel_setup.exe"
      ;;
    --test)
      echo "== Windows x86_64 tests under wine64"
      # The suite runs inside one X server, so that the Wine prefix is booted
      # with the display that the tests' windows use.
      xvfb-run -a -s "-screen 0 1100x800x24" "$root/scripts/wine-ctest.sh" "$root/build/x86_64"
      ;;
    *) echo "windows-test.sh: unknown argument: $step" >&2; exit 2 ;;
  esac
done
