#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is as .clang-format lays it
# out (clang-format from Debian's package). Prints each difference and ends
# non-zero when a file differs; `scripts/check-format.sh --fix` rewrites the
# files instead.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
mode=(--dry-run -Werror)
case "${1:-}" in
  --fix) mode=(-i) ;;
  '') ;;
  *) echo "check-format.sh: unknown argument: $1" >&2; exit 2 ;;
esac

# The files git tracks; a tree without git (an unpacked archive) is walked.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files() { git ls-files -z -- '*.c' '*.cpp' '*.h'; }
else
  files() { find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0; }
fi
files | xargs -0 -r -n 64 -P "$(nproc)" clang-format --style=file "${mode[@]}"
[ "${mode[0]}" = -i ] || echo "format: every C and C++ file is as .clang-format lays it out"
