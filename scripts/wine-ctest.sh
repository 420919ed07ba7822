#!/usr/bin/env bash
# Runs CTest for a Windows x86_64 build tree under wine64, in a fresh Wine
# prefix that is removed afterwards. Run it inside an X server (xvfb-run):
# the prefix must boot with the display the tests' windows use.
#
# Usage: scripts/wine-ctest.sh <build dir> [ctest args...]
set -euo pipefail

build=$1; shift
wine=/usr/lib/wine/wine64

# Code page 936 comes from the Chinese locale, as on the target systems.
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvel-wine.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One wineserver for the whole run, with its streams away from CTest's pipes
# (CTest would wait for them for ever); then boot the prefix.
wineserver -p 60 </dev/null >/dev/null 2>&1
"$wine" wineboot --init </dev/null >/dev/null 2>&1
# Chinese texts: a font that Wine lacks is replaced by a CJK font.
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' \
  /t REG_SZ /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1 || true

cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
