#!/usr/bin/env bash
# Builds the Linux suite with sanitizers and runs it: ASan with UBSan in
# build/asan, TSan in build/tsan. Every program of the build is
# instrumented, the installer that whole-run tests start included, and the
# options below reach it through the environment. A report fails its test.
#
# Usage: scripts/sanitize.sh [--build|--test] [address|thread]... [-- ctest args...]
#   (default: both kinds, built and then run; --build only builds, --test
#   only runs a suite built before; ctest args after -- go to CTest, for
#   example `-LE child_installer`)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
build_step=1 test_step=1 kinds=() ctest_args=()
while (( $# )); do
  case "$1" in
    --build) test_step=0 ;;
    --test) build_step=0 ;;
    address|thread) kinds+=("$1") ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "sanitize.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#kinds[@]} -eq 0 ] && kinds=(address thread)

supp="$root/tests/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0"

for kind in "${kinds[@]}"; do
  case "$kind" in
    address) build="$root/build/asan"; sanitize="address,undefined" ;;
    thread) build="$root/build/tsan"; sanitize="thread" ;;
  esac
  if [ "$build_step" -eq 1 ]; then
    echo "== Linux suite with -fsanitize=$sanitize: build"
    # -O1 keeps reports readable and the suite quick; -g1 gives the line
    # numbers of stack traces for a fraction of full debug data's build
    # time.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" \
      -DKORVEL_SANITIZE="$sanitize" >/dev/null
    cmake --build "$build" -j "$jobs"
  fi
  if [ "$test_step" -eq 1 ]; then
    echo "== Linux suite with -fsanitize=$sanitize: tests"
    (cd "$build" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
  fi
done
