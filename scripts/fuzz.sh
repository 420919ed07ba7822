#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer and the address and
# undefined-behaviour sanitizers in build/fuzz, replays each target's
# checked-in corpus, then fuzzes each target for a fixed short time. Ends
# non-zero when an input crashes a target (or leaks, hangs or runs out of
# memory), naming the input and how to keep it in the corpus. Expects
# scripts/setup.sh to have run.
#
# Usage: scripts/fuzz.sh [seconds]
#   seconds   fuzzing time per target: the argument, else $KORVEL_FUZZ_SECONDS,
#             else 30; 0 only replays the corpora.
#   KORVEL_FUZZ_TARGETS="layout_fuzzer ..." runs only those targets.
#
# New inputs that reach new code go to build/fuzz/scratch/<target>/, never to
# the checked-in corpus; crashing inputs to build/fuzz/artifacts/<target>/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-${KORVEL_FUZZ_SECONDS:-30}}
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: the time per target must be whole seconds: $seconds" >&2
  exit 2
fi
jobs=$(nproc)
build="$root/build/fuzz"

# Each target with the longest input it is given: room for the largest
# seed and more, small enough to keep every run fast (a record must hold a
# text past the 8 KiB text limit).
declare -A max_len=(
  [manifest_fuzzer]=8192
  [signature_fuzzer]=4096
  [extract_7z_fuzzer]=16384
  [skin_archive_fuzzer]=16384
  [layout_fuzzer]=16384
  [analytics_record_fuzzer]=20000
)
all_targets="manifest_fuzzer signature_fuzzer extract_7z_fuzzer skin_archive_fuzzer layout_fuzzer analytics_record_fuzzer"
targets=${KORVEL_FUZZ_TARGETS:-$all_targets}
for target in $targets; do
  if [ -z "${max_len[$target]:-}" ]; then
    echo "fuzz.sh: unknown target: $target (known: $all_targets)" >&2
    exit 2
  fi
done

echo "== Fuzz build (build/fuzz)"
start=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_FUZZERS=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target korvel_fuzzers -j "$jobs"
echo "fuzz: built in $((SECONDS - start)) s"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if [ -f "$root/fuzz/lsan.supp" ]; then
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}
fi
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
common=(-rss_limit_mb=2048 -timeout=60)

failed=()

# Tells where the input that broke `target` is (the newest one libFuzzer
# wrote since `since`) and what to do with it.
report() {
  local target=$1 log=$2 artifacts=$3 since=$4
  local input
  input=$(find "$artifacts" -type f -newer "$since" -printf '%T@ %f\n' |
          sort -n | tail -n 1 | cut -d' ' -f2-)
  echo "---- last lines of $log"
  tail -n 60 "$log"
  echo "----"
  local seed
  seed=$(sed -n 's/^Running: //p' "$log" | tail -n 1)
  if [ -n "$input" ]; then
    input="$artifacts/$input"
    echo "fuzz: $target failed on $input"
    echo "  reproduce:  $build/fuzz/$target $input"
    echo "  once fixed, keep it as a seed:"
    echo "    cp $input $root/fuzz/corpus/$target/<what-it-holds>"
  elif [ -n "$seed" ]; then
    echo "fuzz: $target failed on its seed $seed"
    echo "  reproduce:  $build/fuzz/$target $seed"
  else
    echo "fuzz: $target failed; see $log"
  fi
}

# One target: replays its seeds, then fuzzes it. Its lines go to its
# summary file, a failure leaves a .failed mark beside it.
fuzz_target() {
  local target=$1
  local bin="$build/fuzz/$target"
  local corpus="$root/fuzz/corpus/$target"
  local scratch="$build/scratch/$target"
  local artifacts="$build/artifacts/$target"
  local logs="$build/logs"
  mkdir -p "$scratch" "$artifacts" "$logs"
  local since="$logs/$target.start"
  touch "$since"
  local dict=()
  if [ -f "$root/fuzz/dict/$target.dict" ]; then
    dict=(-dict="$root/fuzz/dict/$target.dict")
  fi

  local seeds=("$corpus"/*)
  echo "== $target: replaying ${#seeds[@]} seeds"
  if ! "$bin" "${common[@]}" -artifact_prefix="$artifacts/" "${seeds[@]}" \
      >"$logs/$target.replay.log" 2>&1; then
    report "$target" "$logs/$target.replay.log" "$artifacts" "$since"
    return 1
  fi

  if [ "$seconds" -eq 0 ]; then
    return 0
  fi
  echo "== $target: fuzzing for $seconds s"
  # Output of the code under test is dropped (close_fd_mask); libFuzzer's
  # own lines and the sanitizers' reports still reach the log.
  if ! "$bin" "${common[@]}" "${dict[@]}" -max_len="${max_len[$target]}" \
      -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$scratch" "$corpus" \
      >"$logs/$target.log" 2>&1; then
    report "$target" "$logs/$target.log" "$artifacts" "$since"
    return 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$target.log")
  echo "fuzz: $target: ${runs:-?} inputs, no failure ($(ls "$scratch" | wc -l) in its scratch corpus)"
}

# A fuzzing run uses one core: as many targets at once as there are cores.
# Each prints its lines when all have ended, in the order of the targets.
mkdir -p "$build/logs"
running=0
for target in $targets; do
  rm -f "$build/logs/$target.failed"
  { fuzz_target "$target" || touch "$build/logs/$target.failed"; } \
    >"$build/logs/$target.summary" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
for target in $targets; do
  cat "$build/logs/$target.summary"
  if [ -f "$build/logs/$target.failed" ]; then
    failed+=("$target")
  fi
done

echo "fuzz: done in $((SECONDS - start)) s"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
