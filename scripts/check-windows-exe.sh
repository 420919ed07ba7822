#!/usr/bin/env bash
# Checks a Windows executable:
#   - its import table names only libraries that Windows keeps on its list
#     of known libraries (KnownDLLs) on every version the program runs on
#     (7 to 11): those are always taken from the system folder, whatever
#     lies beside the executable;
#   - every other library it uses is delay-loaded (cmake/KorvelDelayLoad.cmake)
#     and ships with Windows (everything else is linked statically);
#   - with --large-address-aware, that it carries the large-address-aware
#     flag.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=$1
want_laa=0
[ "${2:-}" = "--large-address-aware" ] && want_laa=1

# KnownDLLs of Windows 7 that are still on the list in Windows 10 and 11.
known_dlls='^(advapi32|clbcatq|comdlg32|gdi32|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ntdll|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shell32|shlwapi|user32|wldap32|ws2_32)\.dll$'
system_dlls='^(bcrypt|crypt32|gdiplus|iphlpapi|oleacc|version|winhttp|comctl32|dwmapi|msimg32|uxtheme|secur32|winmm|windowscodecs|userenv|netapi32|dbghelp)\.dll$'

tables=$("$root/tests/release/pe_imports.py" "$exe")
imports=$(sed -n 's/^import //p' <<<"$tables" | tr '[:upper:]' '[:lower:]' | sort -u)
delayed=$(sed -n 's/^delay //p' <<<"$tables" | tr '[:upper:]' '[:lower:]' | sort -u)
words() { paste -sd ' ' <<<"$1"; }
echo "$(basename "$exe"): imports $(words "$imports")"
echo "$(basename "$exe"): delay-loads $(words "$delayed")"
status=0
not_known=$(grep -Ev "$known_dlls" <<<"$imports" || true)
if [ -n "$not_known" ]; then
  echo "$exe imports DLLs that are not known DLLs (delay-load them): $(words "$not_known")" >&2
  status=1
fi
not_system=$(grep -Ev "$known_dlls|$system_dlls" <<<"$delayed" || true)
if [ -n "$not_system" ]; then
  echo "$exe delay-loads DLLs that do not ship with Windows: $(words "$not_system")" >&2
  status=1
fi
if [ "$want_laa" -eq 1 ]; then
  characteristics=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Characteristics\s\+//p' | head -n1)
  if (( (characteristics & 0x20) == 0 )); then
    echo "$exe is not large-address-aware (characteristics $characteristics)" >&2
    status=1
  else
    echo "$(basename "$exe"): large-address-aware (characteristics $characteristics)"
  fi
fi
exit "$status"
