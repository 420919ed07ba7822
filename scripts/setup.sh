#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need, from Debian's
# package registry only. Idempotent: packages already present are skipped, and
# `apt-get update` runs at most once, only when something is missing.
#
# Usage: scripts/setup.sh [--linux-only]
#   --linux-only   skip the Windows cross toolchain, Wine and the Windows
#                  dependency build (for a quick Linux-only machine).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
linux_only=0
for arg in "$@"; do
  case "$arg" in
    --linux-only) linux_only=1 ;;
    *) echo "setup.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

linux_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libtinyxml2-dev libjsoncpp-dev libarchive-dev libsodium-dev
  # The publisher's signing tool, whose files the tests read and write.
  minisign
  libgtest-dev libgmock-dev googletest
  clang-format python3 7zip locales
  # Independent readers of what the program writes: shell links, icons and
  # PE resources, .desktop files.
  liblnk-utils icoutils desktop-file-utils
  # The pipeline benchmark's server and reference downloader.
  nginx-light aria2
  # The HTTP proxy of the whole runs behind the system's proxy: the
  # executable alone (tinyproxy-bin), which the tests start on a port of
  # their own; the tinyproxy package would add a system service that starts
  # on installation.
  tinyproxy-bin
  # Compiled objects kept between runs of the test script (scripts/test.sh).
  ccache
  # The fuzz targets (scripts/fuzz.sh): clang, libFuzzer and the sanitizer
  # runtimes, and llvm-symbolizer for readable reports.
  clang libclang-rt-14-dev llvm-14
)

# What the Windows half of the tests needs besides the cross toolchain (which
# scripts/windows-deps.sh installs): Wine, an X server for GUI tests, and a
# CJK font for the Chinese texts of the skin; xdotool to type into the
# wizard's window (tests/e2e/keyboard_run_win_test.cpp); ImageMagick for the
# screenshots (scripts/screenshots.sh); osslsigncode and openssl to sign the
# release executable and check its signature (scripts/release.sh).
windows_packages=(
  wine64 wine xvfb xauth fonts-wqy-microhei xdotool imagemagick
  osslsigncode openssl
)

wanted=("${linux_packages[@]}")
if [ "$linux_only" -eq 0 ]; then wanted+=("${windows_packages[@]}"); fi

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: Debian packages present"
fi

if [ "$linux_only" -eq 0 ]; then
  # Wine takes its ANSI code page from the locale: zh_CN gives code page 936,
  # the code page of the product's target systems.
  if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
    "${sudo_cmd[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
  fi
  # The Windows libraries themselves are built by the scripts that need
  # them (scripts/test.sh beside its Linux builds); here only what needs the
  # network: build tools, the deb-src entry and the Debian sources.
  "$here/windows-deps.sh" --prepare
fi
