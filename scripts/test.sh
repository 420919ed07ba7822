#!/usr/bin/env bash
# Builds the program and runs every test: the format check
# (scripts/check-format.sh), the Linux suite, the Linux suite again under
# ASan+UBSan and under TSan (scripts/sanitize.sh), the fuzz targets' corpora
# and a short fuzzing of each (scripts/fuzz.sh), and (unless --linux-only)
# the Windows half (scripts/windows-test.sh): the static Windows libraries,
# i686 built as published and checked, x86_64 run under wine64.
# --no-sanitizers leaves the sanitized suites and the fuzzing out.
#
# The work runs side by side where the machine has room. A build keeps every
# core busy, so the builds take turns in the foreground; a test suite mostly
# waits (on servers, timers, child processes and Wine) and the Windows
# libraries' build is mostly one configure script at a time, so those run in
# the background beside the builds, at a higher priority than the builds.
# The x86_64 build comes between the Linux builds as soon as the libraries
# are there, so its Wine suite starts early. The Linux suites take turns among
# themselves: their whole runs end the product's processes by name, which on
# Linux are the machine's (under Wine they are the prefix's). The whole runs
# with a child installer run in the plain build and under ASan+UBSan; the
# TSan suite leaves them out (label child_installer).
#
# Each background job's output goes to build/test-logs/<job>.log and is
# printed when the job ends; a table of every step's time closes the run.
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
windows=1
if [ "$linux_only" -eq 1 ] || [ ! -x "$root/scripts/windows-test.sh" ]; then
  windows=0
fi

# Every build of this script, the sanitized and the Windows ones too, goes
# through ccache with its store outside the clone, so a second run on one
# machine compiles only what changed, whichever folder the clone is in.
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-/var/cache/korvel/ccache}"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=5G
  # Depend mode: on a miss ccache takes the headers from the compiler's own
  # dependency file instead of running the preprocessor once more, which
  # cost a fresh build about a tenth of its processor time (measured: 159
  # against 145 s for the Linux build); hits are found as in direct mode.
  export CCACHE_DEPEND=1
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  mkdir -p "$CCACHE_DIR"
fi

logs="$root/build/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
run_start=$SECONDS
failed=()
declare -A job_pid=() job_start=()
times=()

# cpu_of FILE: the processor seconds (user and system, every process the
# step waited for) that a step's `time` wrote to FILE.
cpu_of() {
  awk '{ printf "%d", $1 + $2 }' "$1" 2>/dev/null || echo 0
}

# row NAME WALL CPU RC: one line of the closing table.
row() {
  times+=("$(printf '%-22s %5d s %6d s  %s' "$1" "$2" "$3" \
             "$([ "$4" -eq 0 ] && echo ok || echo FAILED)")")
}

# step NAME CMD...: runs CMD in the foreground, its output on ours. It is
# timed in a subshell of its own: the main shell's own count of processor
# time would take in every background job that ends meanwhile.
step() {
  local name=$1 start=$SECONDS rc=0
  shift
  (
    TIMEFORMAT='%U %S'
    { time "$@" 2>&3; } 3>&2 2>"$logs/$name.cpu"
  ) || rc=$?
  row "$name" $((SECONDS - start)) "$(cpu_of "$logs/$name.cpu")" $rc
  [ $rc -eq 0 ] || failed+=("$name")
  return $rc
}

# start NAME CMD...: runs CMD in the background, its output in NAME's log.
start() {
  local name=$1
  shift
  echo "== $name: started in the background (build/test-logs/$name.log)"
  (
    TIMEFORMAT='%U %S'
    { time "$@" >"$logs/$name.log" 2>&1; } 2>"$logs/$name.cpu"
  ) &
  job_pid[$name]=$!
  job_start[$name]=$SECONDS
}

# finish NAME: waits for NAME, prints its log, notes its outcome.
finish() {
  local name=$1 rc=0
  wait "${job_pid[$name]}" || rc=$?
  echo "== $name: $([ $rc -eq 0 ] && echo passed || echo FAILED) ($((SECONDS - job_start[$name])) s; log follows)"
  cat "$logs/$name.log"
  row "$name" $((SECONDS - job_start[$name])) "$(cpu_of "$logs/$name.cpu")" $rc
  [ $rc -eq 0 ] || failed+=("$name")
  unset "job_pid[$name]"
  return $rc
}

# mark NAME / await NAME: a foreground build tells a background job that it
# has ended (the file holds its exit code).
mark() { echo "$2" >"$logs/$1.done"; }
await() {
  while [ ! -f "$logs/$1.done" ]; do sleep 2; done
  [ "$(cat "$logs/$1.done")" = 0 ]
}

# The Linux suites, one after another as their builds arrive.
linux_suites() {
  local rc=0
  await linux-build && (cd "$root/build/linux" && ctest --output-on-failure -j "$jobs") || rc=1
  if [ "$sanitizers" -eq 1 ]; then
    { await asan-build && "$root/scripts/sanitize.sh" --test address; } || rc=1
    { await tsan-build && "$root/scripts/sanitize.sh" --test thread -- -LE child_installer; } || rc=1
  fi
  return $rc
}

summary() {
  echo
  echo "== Steps (wall time, processor time; background jobs overlap the builds)"
  printf '%s\n' "${times[@]}"
  local cpu
  # `times` in this shell, not in a command substitution's subshell, whose
  # own count would be empty; its second line is every child's.
  times >"$logs/times"
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/);
                       printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$logs/times")
  echo "== Whole run: $((SECONDS - run_start)) s, $cpu s of processor time on $jobs cores"
  if [ ${#failed[@]} -gt 0 ]; then
    echo "== FAILED: ${failed[*]}"
    exit 1
  fi
}

# Anything still in the background when the script ends early goes too.
stop_jobs() {
  local p
  for p in "${job_pid[@]}"; do kill -- "$p" 2>/dev/null || true; done
}
trap stop_jobs EXIT

step format "$root/scripts/check-format.sh" || true

if [ "$windows" -eq 1 ]; then
  start windows-libs "$root/scripts/windows-deps.sh"
fi
start linux-suites linux_suites

# The builds run at a lower priority than the background jobs: the suites'
# timers and the Windows libraries (which the Windows build and its suite
# wait for) take the cores when they need them, and the builds the rest.
build() { nice -n 10 "$@"; }

# windows_build [now]: once the Windows libraries are there (or now, waiting
# for them), builds the x86_64 suite and starts it under Wine beside the
# remaining builds. Called between the Linux builds, so that the Wine suite,
# the longest of the suites, starts as early as the libraries allow.
windows_built=0
windows_build() {
  [ "$windows" -eq 1 ] && [ "$windows_built" -eq 0 ] || return 0
  if [ "${1:-}" != now ] && kill -0 "${job_pid[windows-libs]}" 2>/dev/null; then
    return 0
  fi
  windows_built=1
  if finish windows-libs && step windows-build build "$root/scripts/windows-test.sh" --build; then
    start wine-tests "$root/scripts/windows-test.sh" --test
  fi
}

echo "== Linux build"
if step linux-build build bash -c 'cmake -S "$1" -B "$1/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build "$1/build/linux" -j "$2"' _ "$root" "$jobs"; then
  mark linux-build 0
else
  mark linux-build 1
fi
windows_build || true

if [ "$sanitizers" -eq 1 ]; then
  if step asan-build build "$root/scripts/sanitize.sh" --build address; then mark asan-build 0; else mark asan-build 1; fi
  windows_build || true
  if step tsan-build build "$root/scripts/sanitize.sh" --build thread; then mark tsan-build 0; else mark tsan-build 1; fi
fi
windows_build now || true

if [ "$windows" -eq 1 ]; then
  step windows-release build "$root/scripts/windows-test.sh" --release || true
fi

if [ "$sanitizers" -eq 1 ]; then
  step fuzz build "$root/scripts/fuzz.sh" || true
fi

finish linux-suites || true
if [ -n "${job_pid[wine-tests]:-}" ]; then
  finish wine-tests || true
fi
trap - EXIT
summary
