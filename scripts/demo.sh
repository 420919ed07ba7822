#!/usr/bin/env bash
# The main job: a real silent install from the local maker server into a
# temporary folder, then a look at what was installed.
#
#   scripts/demo.sh            the Linux build (POSIX stand-ins, headless UI)
#   scripts/demo.sh --windows  the x86_64 Windows executable under wine64
#
# The local server plays every server of the maker: the skin, the setup
# dictionary, the download manifest and packages (the sample product of
# tools/sample_product, packed by the packaging tool), product info, the
# install report and the analytics receiver.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=linux
for arg in "$@"; do
  case "$arg" in
    --windows) target=windows ;;
    *) echo "demo.sh: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

linux_build=$root/build/linux
echo "== Building (Linux: installer, packaging tool, sample product, skin)"
cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$linux_build" -j "$(nproc)" --target korvel_setup korvel-packager \
  korvel_sample_product korvel_skin >/dev/null
product_dir=$linux_build/sample_product/product
installer=$linux_build/app/korvel_setup
if [ "$target" = windows ]; then
  win_build=$root/build/x86_64
  "$root/scripts/windows-deps.sh" x86_64 >/dev/null
  echo "== Building (Windows x86_64: installer, sample product)"
  cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-x86_64.cmake" >/dev/null
  cmake --build "$win_build" -j "$(nproc)" --target korvel_setup korvel_sample_product >/dev/null
  product_dir=$win_build/sample_product/product
  installer=$win_build/app/korvel_setup.exe
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-demo.XXXXXX")
state=$work/server
cleanup() {
  python3 "$root/tools/maker_server" stop --state-dir "$state" >/dev/null 2>&1 || true
  if [ "$target" = windows ]; then wineserver -k >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

echo "== Starting the local maker server"
url=$(python3 "$root/tools/maker_server" start --state-dir "$state" \
  --mount "/download=$work/publish" \
  --mount "/skins/production=$linux_build/skin/skins" \
  --mount "/skins/test=$linux_build/skin/skins")
echo "server: $url"

echo "== Publishing the sample product"
"$linux_build/tools/packager/korvel-packager" --product "$product_dir" \
  --out "$work/publish" --base-url "$url/download/" \
  --sign-key "$root/settings/local-signing.key" | tail -n 3

# The installer's world: its registry, Program Files, desktop and temporary
# folder all live inside the work folder.
mkdir -p "$work/registry" "$work/ProgramFiles" "$work/Desktop" "$work/tmp" "$work/run"
chmod 700 "$work/run"
export KORVEL_SERVER=$url
export KORVEL_REGISTRY_ROOT=$work/registry KORVEL_PROGRAM_FILES=$work/ProgramFiles
export KORVEL_DESKTOP_DIR=$work/Desktop KORVEL_RUNTIME_DIR=$work/run TMPDIR=$work/tmp

echo "== Installing silently (korvel_setup -slient)"
set +e
if [ "$target" = windows ]; then
  export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
  # One X server for the prefix's boot and the installer's (hidden) window.
  xvfb-run -a -s "-screen 0 1100x800x24" bash -c '
    wineserver -p 60 </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 "$1" -slient' demo "$installer" > "$work/installer.log" 2>&1
else
  "$installer" -slient > "$work/installer.log" 2>&1
fi
code=$?
set -e
sleep 1  # the product, started at the end, writes its start record

python3 "$root/scripts/demo_report.py" --target "$target" --work "$work" \
  --server "$url" --exit-code "$code"
echo "(everything above is in $work)"
