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
# A home of its own: Wine links the prefix's desktop to $HOME/Desktop, or to
# $HOME itself when that is missing, so two runs on one machine (or one run
# and a person's own desktop) would otherwise share the desktop on which the
# tests make and check shortcuts.
export HOME=$WINEPREFIX/home
mkdir -p "$HOME/Desktop"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
session_in=$WINEPREFIX/session.in
cleanup() {
  # Ends the session holder (its input ends), then every process of the
  # prefix.
  exec 3>&- || true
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

# Wine's desktop process (explorer.exe /desktop) ends a few seconds after
# the last process of the prefix (the boot's ended so), and the next window
# or COM apartment starts it again from the process that needs it. Started
# from a test, it inherits the test's output pipe and runs on while other
# tests run, and CTest waits for that pipe, after the test has ended, until
# the test's timeout. So a holder starts it before the tests, with its
# streams away from CTest: the test helper's session mode opens a hidden
# window and stays until its input ends at cleanup, and the desktop it
# started stays up for the whole run.
ready=$WINEPREFIX/session.ready
mkfifo "$session_in"
"$wine" "$build/tests/platform/korvel_platform_helper.exe" session \
  KorvelTestSession "Z:${ready//\//\\}" <"$session_in" >/dev/null 2>&1 &
holder=$!
exec 3>"$session_in"
for _ in $(seq 1 600); do
  [ -f "$ready" ] || ! kill -0 "$holder" 2>/dev/null && break
  sleep 0.1
done
if [ ! -f "$ready" ]; then
  echo "wine-ctest.sh: the session holder opened no window in 60 s" >&2
  exit 1
fi

cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@" 3>&-
