#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots/: the x86_64 build of the skin
# gallery (tests/ui/skin_gallery_win.cpp) shows each state of the wizard
# with the default skin under wine64 and Xvfb, and ImageMagick grabs it.
# Expects scripts/setup.sh (with ImageMagick) and an x86_64 build
# (default build/x86_64; scripts/windows-test.sh makes one).
#
# Usage: scripts/screenshots.sh [--lang zh|en] [BUILD_DIR]
# The Chinese pictures (the default) go to docs/screenshots/, the English
# ones to docs/screenshots/en/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lang=zh
if [ "${1:-}" = --lang ]; then
  lang=${2:-}
  shift 2 || true
fi
case "$lang" in
  zh) out=$root/docs/screenshots locale=zh_CN.UTF-8 ;;
  en) out=$root/docs/screenshots/en locale=en_US.UTF-8 ;;
  *) echo "screenshots: --lang takes zh or en" >&2; exit 2 ;;
esac
build=$(cd "${1:-$root/build/x86_64}" && pwd)
gallery=$build/tests/ui/ui_skin_gallery.exe
[ -f "$gallery" ] || { echo "screenshots: build $gallery first" >&2; exit 1; }
command -v import >/dev/null || { echo "screenshots: needs ImageMagick" >&2; exit 1; }
mkdir -p "$out"

export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvel-shots.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=$locale
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT

# One X server and one Wine prefix for all pictures. The main window is
# 900 x 600, centred on the 1100 x 800 screen; dialogs are centred over it.
xvfb-run -a -s "-screen 0 1100x800x24" bash -s -- "$gallery" "$build/skin/skin.zip" "$out" "$lang" <<'SHOTS'
set -euo pipefail
wine=/usr/lib/wine/wine64
gallery=$1 skin=Z:$2 out=$3 lang=$4
"$wine" wineboot --init </dev/null >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' \
  /t REG_SZ /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
for state in options custom progress finished message neterror; do
  "$wine" "$gallery" "$skin" "$state" "$lang" </dev/null >/dev/null 2>&1 &
  app=$!
  sleep 8
  import -window root -crop 900x600+100+100 +repage "$out/$state.png"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  echo "screenshots: $out/$state.png"
done
SHOTS
