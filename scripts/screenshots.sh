#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots/: the x86_64 build of the skin
# gallery (tests/ui/skin_gallery_win.cpp) shows each state of the wizard
# with the default skin under wine64 and Xvfb, and ImageMagick grabs it.
# Expects scripts/setup.sh (with ImageMagick) and an x86_64 build
# (default build/x86_64; scripts/windows-test.sh makes one).
#
# Usage: scripts/screenshots.sh [--dpi N] [--lang zh|en] [BUILD_DIR]
#
# --dpi sets the display scaling of the Wine prefix (its LogPixels, read by
# the program when it starts; 96 = 100 %, 144 = 150 %, 192 = 200 %).
# --lang picks the texts' language. The Chinese pictures at 96 DPI (the
# default) go to docs/screenshots/, the English ones to
# docs/screenshots/en/, and those at another DPI to a <N>dpi/ folder below.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dpi=96
lang=zh
while [ $# -gt 0 ]; do
  case "$1" in
    --dpi) dpi=${2:?screenshots: --dpi needs a number}; shift 2 ;;
    --lang) lang=${2:-}; shift 2 || true ;;
    *) break ;;
  esac
done
case "$dpi" in
  ''|*[!0-9]*) echo "screenshots: --dpi takes a whole number" >&2; exit 2 ;;
esac
if [ "$dpi" -lt 48 ] || [ "$dpi" -gt 480 ]; then
  echo "screenshots: --dpi takes 48 to 480" >&2
  exit 2
fi
case "$lang" in
  zh) out=$root/docs/screenshots locale=zh_CN.UTF-8 ;;
  en) out=$root/docs/screenshots/en locale=en_US.UTF-8 ;;
  *) echo "screenshots: --lang takes zh or en" >&2; exit 2 ;;
esac
[ "$dpi" -eq 96 ] || out=$out/${dpi}dpi
build=$(cd "${1:-$root/build/x86_64}" && pwd)
gallery=$build/tests/ui/ui_skin_gallery.exe
[ -f "$gallery" ] || { echo "screenshots: build $gallery first" >&2; exit 1; }
command -v import >/dev/null || { echo "screenshots: needs ImageMagick" >&2; exit 1; }
mkdir -p "$out"

# The main window is 900 x 600 at 96 DPI, scaled as the kit scales (to the
# nearest pixel), and centred on a screen 200 pixels larger each way; the
# dialogs are centred over it.
width=$(( (900 * dpi + 48) / 96 ))
height=$(( (600 * dpi + 48) / 96 ))
screen="$((width + 200))x$((height + 200))x24"

export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvel-shots.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=$locale
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT

# One X server and one Wine prefix for all pictures.
xvfb-run -a -s "-screen 0 $screen" bash -s -- "$gallery" "$build/skin/skin.zip" \
  "$out" "$dpi" "${width}x${height}" "$lang" <<'SHOTS'
set -euo pipefail
wine=/usr/lib/wine/wine64
gallery=$1 skin=Z:$2 out=$3 dpi=$4 size=$5 lang=$6
"$wine" wineboot --init </dev/null >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' \
  /t REG_SZ /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
# The display scaling, before the program starts.
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
  /d "$dpi" /f </dev/null >/dev/null 2>&1
for state in options custom progress finished message neterror; do
  "$wine" "$gallery" "$skin" "$state" "$lang" </dev/null >/dev/null 2>&1 &
  app=$!
  sleep 8
  import -window root -crop "$size+100+100" +repage "$out/$state.png"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  echo "screenshots: $out/$state.png"
done
SHOTS
