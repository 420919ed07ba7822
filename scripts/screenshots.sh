#!/usr/bin/env bash
# Takes the screenshots of docs/screenshots/: the x86_64 build of the skin
# gallery (tests/ui/skin_gallery_win.cpp) shows each state of the wizard
# with the default skin under wine64 and Xvfb, and ImageMagick grabs it.
# Expects scripts/setup.sh (with ImageMagick) and an x86_64 build in
# build/x86_64 (scripts/windows-test.sh makes one).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/x86_64}
out=$root/docs/screenshots
wine=/usr/lib/wine/wine64
gallery=$build/tests/ui/ui_skin_gallery.exe
skin=$build/skin/skin.zip
[ -x "$gallery" ] || { echo "screenshots: build $gallery first" >&2; exit 1; }
command -v import >/dev/null || { echo "screenshots: needs ImageMagick" >&2; exit 1; }
mkdir -p "$out"

export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvel-shots.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT

shoot() {  # shoot <state> <file> <crop>
  local state=$1 file=$2 crop=$3
  xvfb-run -a -s "-screen 0 1100x800x24" bash -c '
    set -e
    "$0" wineboot --init </dev/null >/dev/null 2>&1
    "$0" reg add "HKCU\\Software\\Wine\\Fonts\\Replacements" /v "Microsoft YaHei" \
      /t REG_SZ /d "WenQuanYi Micro Hei" /f </dev/null >/dev/null 2>&1
    "$0" "$1" "$2" "$3" </dev/null >/dev/null 2>&1 &
    app=$!
    sleep 4
    import -window root -crop "$5" +repage "$4"
    kill $app 2>/dev/null || true
    wineserver -k >/dev/null 2>&1 || true
  ' "$wine" "$gallery" "$(winepath -w "$skin" 2>/dev/null || echo "Z:$skin")" \
    "$state" "$out/$file" "$crop"
  echo "screenshots: $out/$file"
}

# The window is 900 x 600, centred on the 1100 x 800 screen.
shoot options  options.png  900x600+100+100
shoot custom   custom.png   900x600+100+100
shoot progress progress.png 900x600+100+100
shoot finished finished.png 900x600+100+100
shoot message  message.png  900x600+100+100
shoot neterror neterror.png 900x600+100+100
