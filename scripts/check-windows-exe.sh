#!/usr/bin/env bash
# Checks a Windows executable: it imports only DLLs that ship with Windows
# (everything else is linked statically), and, with --large-address-aware,
# that it carries the large-address-aware flag.
set -euo pipefail

exe=$1
want_laa=0
[ "${2:-}" = "--large-address-aware" ] && want_laa=1

dump=$(x86_64-w64-mingw32-objdump -p "$exe")
dlls=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
system_dlls='^(kernel32|user32|gdi32|gdiplus|advapi32|shell32|shlwapi|ole32|oleaut32|comctl32|comdlg32|uxtheme|dwmapi|msimg32|ws2_32|iphlpapi|rpcrt4|crypt32|bcrypt|secur32|ntdll|version|normaliz|wldap32|msvcrt|winmm|imm32|windowscodecs|userenv|netapi32|winhttp|api-ms-win-[a-z0-9-]+)\.dll$'
bad=$(printf '%s\n' "$dlls" | grep -Ev "$system_dlls" || true)
echo "$(basename "$exe"): imports $(printf '%s ' $dlls)"
if [ -n "$bad" ]; then
  echo "$exe imports non-system DLLs: $bad" >&2
  exit 1
fi
if [ "$want_laa" -eq 1 ]; then
  characteristics=$(printf '%s\n' "$dump" | sed -n 's/^Characteristics\s\+//p' | head -n1)
  if (( (characteristics & 0x20) == 0 )); then
    echo "$exe is not large-address-aware (characteristics $characteristics)" >&2
    exit 1
  fi
  echo "$(basename "$exe"): large-address-aware (characteristics $characteristics)"
fi
