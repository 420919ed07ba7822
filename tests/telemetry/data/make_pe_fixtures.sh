#!/usr/bin/env bash
# Makes the two small Windows executables that the environment probe tests
# read: versioned.exe carries a version resource with the file version
# 3.1.65535.4660 (and a different product version, 9.8.7.6), unversioned.exe
# carries none. They are committed; run this only to remake them (needs
# Debian's MinGW-w64 cross compiler).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/entry.c" <<'C'
void entry(void) {}
C
cat >"$work/version.rc" <<'RC'
1 VERSIONINFO
FILEVERSION 3,1,65535,4660
PRODUCTVERSION 9,8,7,6
FILEOS 0x40004
FILETYPE 0x1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileDescription", "Korvel probe fixture"
      VALUE "FileVersion", "3.1.65535.4660"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC

cc=x86_64-w64-mingw32-gcc
flags=(-Os -s -nostdlib -Wl,--no-insert-timestamp -Wl,-e,entry -Wl,--subsystem,windows)
x86_64-w64-mingw32-windres "$work/version.rc" -O coff -o "$work/version.o"
"$cc" "${flags[@]}" -o versioned.exe "$work/entry.c" "$work/version.o"
"$cc" "${flags[@]}" -o unversioned.exe "$work/entry.c"
ls -l versioned.exe unversioned.exe
