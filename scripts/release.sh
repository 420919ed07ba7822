#!/usr/bin/env bash
# Builds the installer as it is published: the i686 korvel_setup.exe,
# optimised for size (the MinSizeRel build of cmake/toolchains/mingw-common.cmake),
# stripped, with its debug data in a file beside it, and Authenticode-signed
# when a certificate and its key are given.
#
#   scripts/release.sh [--profile NAME] [--build-dir DIR] [--out DIR]
#                      [--cert FILE --key FILE [--pass-file FILE]]
#
#   --profile NAME    settings profile (settings/NAME.conf); without it the
#                     build keeps the profile it has, or takes `local`
#   --build-dir DIR   build folder (default: build/i686-release)
#   --out DIR         where the results go (default: <build folder>/release)
#   --cert FILE       signing certificate chain (PEM or DER)
#   --key FILE        its private key
#   --pass-file FILE  the key's password, when it has one
#
# Results in the output folder:
#   korvel_setup.exe        stripped, with a .gnu_debuglink to the debug file,
#                           signed (SHA-256, no time stamp: nothing here
#                           reaches a time-stamping server) when given a key
#   korvel_setup.exe.debug  its debug data, for a debugger or a crash dump
# Without --cert and --key the executable stays unsigned, and the script says
# so. Expects scripts/setup.sh to have run (cross compilers, static
# dependencies, osslsigncode).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
triple=i686-w64-mingw32
profile='' build='' out='' cert='' key='' pass_file=''

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; }
die() { echo "release: error: $*" >&2; exit 1; }

while (( $# )); do
  case $1 in
    --profile|--build-dir|--out|--cert|--key|--pass-file)
      (( $# >= 2 )) || die "$1 needs a value"
      case $1 in
        --profile) profile=$2 ;;
        --build-dir) build=$2 ;;
        --out) out=$2 ;;
        --cert) cert=$2 ;;
        --key) key=$2 ;;
        --pass-file) pass_file=$2 ;;
      esac
      shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
[[ -n $cert && -z $key || -z $cert && -n $key ]] && die "--cert and --key go together"
[[ -n $pass_file && -z $key ]] && die "--pass-file needs --cert and --key"
for f in "$cert" "$key" "$pass_file"; do
  [[ -z $f || -r $f ]] || die "cannot read $f"
done

build=$(readlink -m "${build:-$root/build/i686-release}")
out=$(readlink -m "${out:-$build/release}")

if command -v ccache >/dev/null && [[ -z ${CMAKE_CXX_COMPILER_LAUNCHER:-} ]]; then
  export CCACHE_DIR="${CCACHE_DIR:-/var/cache/korvel/ccache}"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

"$root/scripts/windows-deps.sh" i686 >/dev/null
echo "== Building the release executable in $build"
configure=(-S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel
           -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-i686.cmake"
           -DKORVEL_BUILD_TESTS=OFF)
[[ -z $profile ]] || configure+=(-DKORVEL_PROFILE="$profile")
configured=$(cmake "${configure[@]}")
grep -E '^-- (Settings profile|No KORVEL_PROFILE)' <<<"$configured" || true
cmake --build "$build" -j "$(nproc)" --target korvel_setup

linked="$build/app/korvel_setup.exe"
mkdir -p "$out"
exe="$out/korvel_setup.exe"
debug="$exe.debug"
unsigned="$out/.korvel_setup.unsigned.exe"
rm -f "$exe" "$debug" "$unsigned"

# The debug data goes into a file of its own; the executable keeps only its
# name and checksum (.gnu_debuglink), which a debugger follows to find it.
"$triple-objcopy" --only-keep-debug "$linked" "$debug"
"$triple-strip" --strip-all -o "$unsigned" "$linked"
(cd "$out" && "$triple-objcopy" --add-gnu-debuglink="${debug##*/}" "${unsigned##*/}")

if [[ -n $cert ]]; then
  sign=(osslsigncode sign -certs "$cert" -key "$key" -h sha256
        -n "Korvel Setup" -in "$unsigned" -out "$exe")
  [[ -z $pass_file ]] || sign+=(-readpass "$pass_file")
  "${sign[@]}" >/dev/null
  rm -f "$unsigned"
  echo "signed with $cert (no time stamp)"
else
  mv "$unsigned" "$exe"
  echo "release: no --cert and --key given: $exe is NOT signed"
fi

size=$(stat -c %s "$exe")
awk -v f="$exe" -v n="$size" 'BEGIN { printf "%s: %d bytes (%.2f MiB)\n", f, n, n / 1048576 }'
echo "$debug: $(stat -c %s "$debug") bytes"
