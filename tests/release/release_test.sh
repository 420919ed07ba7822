#!/usr/bin/env bash
# Test of scripts/release.sh, the published executable:
#   - without a certificate it says so and leaves the executable unsigned;
#   - with a certificate and key made here (self-signed, so verification
#     trusts it explicitly) the signature verifies, and fails once a byte
#     of the signed file changes;
#   - the executable is at most 2.5 MiB, has no debug sections, and its
#     .gnu_debuglink names the debug file beside it with that file's CRC;
#   - its version resource carries the project's version, in the fixed part
#     and in the texts;
#   - its import table names only DLLs that Windows keeps as known DLLs
#     (the other system DLLs are delay-loaded), and it is large-address-aware.
#
#   tests/release/release_test.sh [BUILD_DIR]    (default: build/i686-release)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build/i686-release}
size_limit=$((25 * 1024 * 1024 / 10))  # 2.5 MiB: 2,621,440 bytes
triple=i686-w64-mingw32

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "release test: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "release test: ok: $*"; }

# Unsigned: the script says so, and there is no signature to verify.
"$root/scripts/release.sh" --build-dir "$build" --out "$work/unsigned" | tee "$work/unsigned.log"
if grep -q 'is NOT signed' "$work/unsigned.log"; then pass "an unsigned build says so"
else fail "no word that the executable is unsigned"; fi
if osslsigncode verify -in "$work/unsigned/korvel_setup.exe" >/dev/null 2>&1; then
  fail "the unsigned executable verifies as signed"
else pass "the unsigned executable carries no signature"; fi

# Signed, with a key of our own whose password comes from a file.
printf "korvel test password" >"$work/pass"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Korvel release test" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -passout "file:$work/pass" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
"$root/scripts/release.sh" --build-dir "$build" --out "$work/out" \
  --cert "$work/cert.pem" --key "$work/key.pem" --pass-file "$work/pass"
exe="$work/out/korvel_setup.exe"
debug="$exe.debug"

if osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/verify.log" 2>&1; then
  pass "the signature verifies against the signing certificate"
else
  fail "osslsigncode verify failed:"; sed 's/^/  | /' "$work/verify.log" >&2
fi
# One changed byte in the code section breaks the signature.
cp "$exe" "$work/tampered.exe"
text_offset=$("$triple-objdump" -h "$exe" | awk '$2 == ".text" { print $6; exit }')
printf '\xcc' | dd of="$work/tampered.exe" bs=1 seek=$((16#$text_offset + 64)) conv=notrunc status=none
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >/dev/null 2>&1; then
  fail "a changed executable still verifies"
else pass "a changed executable no longer verifies"; fi

size=$(stat -c %s "$exe")
if (( size <= size_limit )); then pass "size $size bytes (limit $size_limit)"
else fail "size $size bytes is over the limit of $size_limit"; fi

if "$triple-objdump" -h "$exe" | grep -q ' \.debug_'; then
  fail "the executable still holds debug sections"
else pass "the executable has no debug sections"; fi
if "$triple-objdump" -h "$debug" | grep -q ' \.debug_info '; then
  pass "the debug file holds the debug data"
else fail "the debug file has no .debug_info"; fi
# .gnu_debuglink: the debug file's name, NUL, padding to 4, its CRC-32.
"$triple-objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$exe" "$work/scratch.exe"
link_check=$(python3 - "$work/debuglink" "$debug" <<'EOF'
import os, struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name, _, rest = link.partition(b"\0")
crc = struct.unpack_from("<I", link, (len(name) + 4) & ~3)[0]
want_name = os.path.basename(sys.argv[2]).encode()
want_crc = zlib.crc32(open(sys.argv[2], "rb").read())
if name != want_name or crc != want_crc:
    print("link names %r with CRC %08x; the debug file is %r with CRC %08x"
          % (name, crc, want_name, want_crc))
EOF
)
if [[ -z $link_check ]]; then pass "the debug link names the debug file and its CRC"
else fail "$link_check"; fi

# The version: the project's, as the installer reports it and in numbers.
version=$(sed -n 's/^project(KorvelSetup VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
numbers=$(awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 }' <<<"$version")
"$root/tests/release/pe_version.py" "$exe" >"$work/version.txt"
for want in "FixedFileVersion=$numbers" "FixedProductVersion=$numbers" \
            "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=korvel_setup.exe"; do
  if grep -qxF "$want" "$work/version.txt"; then pass "version resource: $want"
  else fail "version resource lacks $want; it holds: $(tr '\n' ' ' <"$work/version.txt")"; fi
done

if "$root/scripts/check-windows-exe.sh" "$exe" --large-address-aware; then
  pass "imports known DLLs only, delay-loads the other system DLLs, large-address-aware"
else fail "imports or header of the executable"; fi

if (( failures )); then
  echo "release test: $failures check(s) failed" >&2
  exit 1
fi
echo "release test: passed"
