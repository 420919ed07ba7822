#!/usr/bin/env bash
# shellcheck disable=SC2317  # build steps are called through run_logged "$@"
# Builds the static Windows libraries the Korvel setup wizard links against,
# from Debian source packages, with the MinGW-w64 cross compilers.
#
#   scripts/windows-deps.sh [--prepare|--write-seeds] [i686|x86_64 ...]   (default: i686 x86_64)
#
# Runs as root (started by another user, it asks sudo): missing build tools
# are installed with apt-get, and a deb-src entry mirroring the Debian binary
# entries is added when the machine has none. --prepare does only what needs
# the network (build tools, the deb-src entry, the Debian sources) and builds
# nothing; a later build then needs no network. scripts/setup.sh prepares;
# the scripts that build for Windows run this script first, which takes
# seconds once the libraries are built.
#
# Configure findings written down: most of a fresh build used to be
# libcurl's CMake checks and libarchive's configure tests, a compiler run
# each, with answers that depend only on the source version, the cross
# toolchain and the configure arguments. scripts/windows-deps/ keeps those
# answers per library and architecture (a "seed": CMake cache entries, or an
# autoconf cache file), each headed by a key of what it depends on. A build
# whose key matches starts from the seed, and the checks it holds are not
# run again; any other build runs every check, as before, and says so.
# --write-seeds builds both architectures with every check run (nothing is
# published) and writes the seeds anew; run it after a Debian update of a
# library or of the cross toolchain, and commit what it writes.
#
# For each architecture the result is a prefix
#   ${KORVEL_WINDEPS_ROOT:-/var/cache/korvel/windeps}/<arch>-<key>
# with include/, lib/ (static archives only), lib/cmake/ package configs and
# lib/pkgconfig/ files, and the symlink <root>/<arch> pointing at it, which is
# where cmake/toolchains/mingw-<arch>.cmake look by default. <key> hashes the
# exact Debian source versions, the cross toolchain packages and this script,
# so an existing prefix for the current key is reused untouched (a cached run
# takes seconds and needs no network) and any change builds a new prefix.
#
# Contents:
#   libcurl     (curl)         HTTP and HTTPS only, Schannel TLS, SSPI (NTLM,
#                              Negotiate), proxies, zlib; nothing else. CURL_STATICLIB.
#   liblzma     (xz-utils)     LZMA_API_STATIC.
#   libbz2      (bzip2)        cdecl entry points (see build_bzip2).
#   libarchive  (libarchive)   zlib, bzip2, liblzma; only the objects anything of
#                              ours links (LIBARCHIVE_OBJECTS). LIBARCHIVE_STATIC.
#   libsodium   (libsodium)    the whole library in portable C, compiled
#                              without configure (see build_libsodium). SODIUM_STATIC.
#   tinyxml2, JsonCpp (libjsoncpp)
#   GoogleTest + GoogleMock (/usr/src/googletest), for x86_64 only: the suite
#                              is built and run for x86_64 (see with_googletest)
# libcurl, libarchive, tinyxml2 and JsonCpp are built for size (SIZE_CFLAGS);
# the decoders (liblzma, bzip2) keep their speed.
# zlib is Debian's libz-mingw-w64-dev in /usr/<triple>; it is not rebuilt.
set -euo pipefail

SCRIPT_PATH=$(readlink -f "${BASH_SOURCE[0]}")
ROOT=$(readlink -m "${KORVEL_WINDEPS_ROOT:-/var/cache/korvel/windeps}")
JOBS=$(nproc 2>/dev/null || echo 2)
# Flags of the libraries built for size: -Os, and a section per function and
# per datum, so that the installer's link (--gc-sections) keeps only what it
# reaches.
SIZE_CFLAGS="-Os -ffunction-sections -fdata-sections"
# The C libraries for i686 are compiled without unwind tables. There the
# tables serve only C++ exceptions (DWARF-2 unwinding), and no exception
# passes through a C library here: every callback of the program catches
# before it returns into one. With them the linker keeps each object's
# table whole, and the table names every function of the object, so
# --gc-sections could drop whole objects only, never a function. x86_64
# keeps them: its unwind data (SEH) is what Windows itself walks a stack
# with. (C++ code keeps its tables: for it the compiler writes one for
# every function whatever the flag.)
unwind_flags() { [[ $ARCH != i686 ]] || echo -fno-asynchronous-unwind-tables; }
# Debian source packages built here, in build order.
SRC_PACKAGES=(bzip2 xz-utils libarchive curl libsodium tinyxml2 libjsoncpp)

die() { echo "windows-deps: error: $*" >&2; exit 1; }
note() { echo "windows-deps: $*"; }

usage() {
  echo "usage: ${0##*/} [--prepare|--write-seeds] [i686|x86_64 ...]"
  echo "Builds the static Windows dependencies into \${KORVEL_WINDEPS_ROOT:-/var/cache/korvel/windeps}/<arch>."
}

ARCHS=()
PREPARE_ONLY=0
WRITE_SEEDS=0
SEED_DIR=$(dirname "$SCRIPT_PATH")/windows-deps
for arg in "$@"; do
  case $arg in
    --prepare) PREPARE_ONLY=1 ;;
    --write-seeds) WRITE_SEEDS=1 ;;
    i686|x86_64) [[ " ${ARCHS[*]-} " == *" $arg "* ]] || ARCHS+=("$arg") ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
(( ${#ARCHS[@]} )) || ARCHS=(i686 x86_64)

if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || die "must run as root (installs packages, writes $ROOT)"
  exec sudo "$SCRIPT_PATH" "$@"
fi

triple_of() { echo "$1-w64-mingw32"; }
# Debian spells the architecture with a dash in the MinGW package names.
debarch_of() { case $1 in i686) echo i686 ;; x86_64) echo x86-64 ;; esac; }

# --------------------------------------------------------------------------
# apt: prerequisites, deb-src entry, source versions

APT_UPDATED=0
apt_update() {
  (( APT_UPDATED )) && return 0
  note "apt-get update"
  apt-get -qq update >/dev/null
  APT_UPDATED=1
}

has_deb_src_entry() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] && grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && grep -Eiq '^Types:.*deb-src' "$f" && return 0
  done
  return 1
}

# Adds a deb-src stanza for every enabled Debian "deb" entry (same URIs, suites,
# components and Signed-By), as a file of its own so nothing else is edited.
add_deb_src_entry() {
  local out=/etc/apt/sources.list.d/korvel-deb-src.sources tmp f
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk '
      function flush() {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && uris ~ /debian/ && tolower(enabled) != "no") {
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, suites, comps
          if (signed != "") printf "Signed-By: %s\n", signed
          printf "\n"
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[A-Za-z-]+:/ {
        i = index($0, ":"); key = tolower(substr($0, 1, i - 1)); val = substr($0, i + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", val)
        if (key == "types") types = val
        else if (key == "uris") uris = val
        else if (key == "suites") suites = val
        else if (key == "components") comps = val
        else if (key == "signed-by") signed = val
        else if (key == "enabled") enabled = val
      }
      END { flush() }' "$f" >>"$tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk '
      $1 == "deb" {
        i = 2; signed = ""
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            o = $i; gsub(/[\[\]]/, "", o)
            if (o ~ /^signed-by=/) signed = substr(o, 11)
            if ($i ~ /\]$/) { i++; break }
          }
        }
        if ($i !~ /debian/) next
        comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", $i, $(i + 1), comps
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }' "$f" >>"$tmp"
  done
  [[ -s $tmp ]] || { rm -f "$tmp"; die "no Debian apt entry found to derive a deb-src entry from"; }
  note "adding deb-src entry $out"
  install -m 0644 "$tmp" "$out"
  rm -f "$tmp"
  APT_UPDATED=0
}

ensure_deb_src() {
  has_deb_src_entry && return 0
  add_deb_src_entry
  apt_update
}

ensure_prerequisites() {
  local pkgs=(dpkg-dev cmake make autoconf automake libtool pkg-config file patch
              xz-utils bzip2 googletest libz-mingw-w64-dev) missing=() p arch d
  for arch in "${ARCHS[@]}"; do
    d=$(debarch_of "$arch")
    pkgs+=("gcc-mingw-w64-$d-posix" "g++-mingw-w64-$d-posix" "binutils-mingw-w64-$d" "mingw-w64-$d-dev")
  done
  for p in "${pkgs[@]}"; do
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true) == installed ]] || missing+=("$p")
  done
  (( ${#missing[@]} )) || return 0
  has_deb_src_entry || add_deb_src_entry
  apt_update
  note "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends "${missing[@]}" >/dev/null
}

# Highest version of source package $1 known to apt (what apt-get source takes).
src_version() {
  local pkg=$1 v best=
  while read -r v; do
    if [[ -z $best ]] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(apt-cache showsrc "$pkg" 2>/dev/null |
           awk -v p="$pkg" '/^Package: /{cur = $2} /^Version: /{if (cur == p) print $2}')
  printf '%s' "$best"
}

declare -A SRC_VERSION=()
resolve_versions() {
  local p v unknown
  while :; do
    unknown=()
    for p in "${SRC_PACKAGES[@]}"; do
      v=$(src_version "$p")
      SRC_VERSION[$p]=$v
      [[ -n $v ]] || unknown+=("$p")
    done
    (( ${#unknown[@]} )) || return 0
    # The deb-src entry exists but its lists were never fetched (or are stale).
    (( APT_UPDATED )) && die "apt-cache showsrc knows no version of: ${unknown[*]}"
    apt_update
  done
}

# Upstream part of a Debian version: 1:5.4.1-1+b1 -> 5.4.1
upstream_version() { local v=${1#*:}; v=${v%-*}; printf '%s' "${v%%+*}"; }

cache_key() {
  local arch=$1 d cxx_version p
  d=$(debarch_of "$arch")
  cxx_version=$("$(triple_of "$arch")-g++-posix" --version)
  {
    echo "script $(sha256sum <"$SCRIPT_PATH" | cut -d' ' -f1)"
    cat "$SEED_DIR"/*-"$arch".seed 2>/dev/null | sha256sum | sed 's/^/seeds /'
    for p in "${SRC_PACKAGES[@]}"; do echo "source $p ${SRC_VERSION[$p]}"; done
    dpkg-query -W -f='package ${Package} ${Version}\n' googletest libz-mingw-w64-dev cmake \
      "gcc-mingw-w64-$d-posix" "g++-mingw-w64-$d-posix" "binutils-mingw-w64-$d" "mingw-w64-$d-dev"
    echo "compiler ${cxx_version%%$'\n'*}"
  } | sha256sum | cut -c1-12
}

# --------------------------------------------------------------------------
# configure findings written down (see the top of this file)

# seed_key PACKAGE ARGS...: what the findings of a configure of PACKAGE for
# $ARCH depend on: its source version, the cross toolchain's packages and
# the configure arguments, with the prefix (whose name holds the cache key)
# written as @PREFIX@.
seed_key() {
  local pkg=$1 d
  shift
  d=$(debarch_of "$ARCH")
  {
    echo "source $pkg ${SRC_VERSION[$pkg]}"
    dpkg-query -W -f='package ${Package} ${Version}\n' "gcc-mingw-w64-$d-posix" \
      "g++-mingw-w64-$d-posix" "binutils-mingw-w64-$d" "mingw-w64-$d-dev" libz-mingw-w64-dev
    printf 'argument %s\n' "${@//"$PREFIX"/@PREFIX@}"
  } | sha256sum | cut -c1-16
}

# seed_for NAME PACKAGE ARGS...: prints the path of the seed of NAME for
# $ARCH when its key matches PACKAGE and ARGS (nothing otherwise, and always
# nothing under --write-seeds), and says which way the checks go.
seed_for() {
  local name=$1 pkg=$2 file key
  shift 2
  file="$SEED_DIR/$name-$ARCH.seed"
  key=$(seed_key "$pkg" "$@")
  if (( ! WRITE_SEEDS )) && [[ -f $file ]] && [[ $(head -n 1 "$file") == "# seed key $key" ]]; then
    echo "$name: configure findings from $file" >&2
    echo "$file"
  else
    echo "$name: every configure check runs (no seed with key $key)" >&2
  fi
}

# write_seed NAME PACKAGE FINDINGS ARGS...: under --write-seeds, writes
# FINDINGS (a file) as the seed of NAME for $ARCH, keyed by PACKAGE and ARGS.
write_seed() {
  local name=$1 pkg=$2 findings=$3
  shift 3
  (( WRITE_SEEDS )) || return 0
  mkdir -p "$SEED_DIR"
  {
    echo "# seed key $(seed_key "$pkg" "$@")"
    echo "# $name for $ARCH: configure findings of ${SRC_VERSION[$pkg]}, written by scripts/windows-deps.sh --write-seeds"
    cat "$findings"
  } >"$SEED_DIR/$name-$ARCH.seed"
  echo "$name: seed written to $SEED_DIR/$name-$ARCH.seed" >&2
}

# cmake_findings CACHE: the results of a CMake configure's checks in CACHE
# (CMakeCache.txt) as `set(... CACHE INTERNAL "")` lines for `cmake -C`:
# every internal entry but CMake's own, the option bookkeeping and anything
# that names a path.
cmake_findings() {
  grep -E '^[A-Za-z][A-Za-z0-9_]*:INTERNAL=' "$1" |
    grep -vE '^(CMAKE_|FIND_PACKAGE_MESSAGE_DETAILS_)|-(ADVANCED|MODIFIED|STRINGS):' |
    grep -v '/' |
    awk -F':INTERNAL=' '{ v = $2; gsub(/\\/, "\\\\", v); gsub(/"/, "\\\"", v)
                          printf "set(%s \"%s\" CACHE INTERNAL \"\")\n", $1, v }' |
    LC_ALL=C sort
}

# autoconf_findings CACHE: an autoconf cache file without the entries that
# record the environment and the tools' paths (configure compares the
# former with its own and finds the latter in an instant).
autoconf_findings() {
  grep -vE '^(ac_cv_env_|ac_cv_path_|lt_cv_path_)' "$1" | LC_ALL=C sort
}

# --------------------------------------------------------------------------
# building

WORK=''
cleanup() { [[ -z $WORK ]] || rm -rf "$WORK"; }
trap cleanup EXIT

# run_logged NAME MESSAGE CMD...: prints MESSAGE and runs CMD with its output
# in a log; on failure prints the log's tail (the log is kept as
# <root>/last-failure.log) and exits.
run_logged() {
  local log="$WORK/$1.log" message=$2 rc start=$SECONDS
  shift 2
  set +e
  ( set -euo pipefail; "$@" ) >"$log" 2>&1
  rc=$?
  set -e
  echo "$message ($((SECONDS - start)) s)"
  if (( rc != 0 )); then
    cp "$log" "$ROOT/last-failure.log"
    echo "windows-deps: failed (exit $rc): $message; last lines of the log:" >&2
    tail -n 60 "$log" | sed 's/^/  | /' >&2
    echo "windows-deps: full log: $ROOT/last-failure.log" >&2
    exit 1
  fi
}

# build_step WHAT CMD...: one build step for the current architecture.
build_step() {
  local what=$1
  shift
  run_logged "$ARCH-${what// /-}" "building $what for $ARCH" "$@"
}

fetch_sources() {
  local p
  mkdir -p "$ROOT/sources"
  for p in "${SRC_PACKAGES[@]}"; do
    # apt-get source skips files that are already there with the right hash.
    (cd "$ROOT/sources" && apt-get -q source --download-only "$p=${SRC_VERSION[$p]}")
  done
}

# Unpacks source package $1 (Debian patches applied) into $2.
unpack() {
  local v=${SRC_VERSION[$1]}
  dpkg-source -x "$ROOT/sources/${1}_${v#*:}.dsc" "$2"
}

# Per-architecture state, set by build_arch.
ARCH='' TRIPLE='' PREFIX='' TOOLCHAIN='' SRC='' BLD=''

write_toolchain() {
  cat >"$TOOLCHAIN" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $ARCH)
set(CMAKE_C_COMPILER $TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER $TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER $TRIPLE-windres)
set(CMAKE_AR /usr/bin/$TRIPLE-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/$TRIPLE-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH "$PREFIX" "/usr/$TRIPLE")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# /usr/$TRIPLE/lib also has libz.dll.a; the static archive is the one wanted.
set(ZLIB_USE_STATIC_LIBS ON)
EOF
}

cmake_configure() {
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$BLD/$name" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_INSTALL_INCLUDEDIR=include \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
}

cmake_build() {
  cmake_configure "$@"
  cmake --build "$BLD/$1" --parallel "$JOBS"
  cmake --install "$BLD/$1"
}

# Fails unless every macro named after the header is defined in it.
require_defines() {
  local header=$1 m
  shift
  for m in "$@"; do
    grep -Eq "^#define $m( |$)" "$header" || { echo "$header: $m is not defined" >&2; return 1; }
  done
}

build_bzip2() {
  unpack bzip2 "$SRC/bzip2"
  cd "$SRC/bzip2"
  # On _WIN32 the stock bzlib.h declares the API either as __stdcall exports
  # (BZ_EXPORT) or as function pointers for loading a DLL at run time; neither
  # suits a static archive used by C code that only includes the header.
  # Declare the plain cdecl functions, as on every other platform.
  grep -q '^#ifdef _WIN32$' bzlib.h
  sed -i 's|^#ifdef _WIN32$|#if 0 /* static library: plain cdecl entry points on Windows too */|' bzlib.h
  grep -q '^#   define BZ_API(func) func$' bzlib.h
  local f objs=()
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    # shellcheck disable=SC2046  # no flag, or one
    "$TRIPLE-gcc-posix" -O2 -ffunction-sections -fdata-sections $(unwind_flags) -Wall \
      -D_FILE_OFFSET_BITS=64 -c "$f.c" -o "$f.o"
    objs+=("$f.o")
  done
  rm -f libbz2.a
  "$TRIPLE-ar" rcs libbz2.a "${objs[@]}"
  install -D -m 0644 bzlib.h "$PREFIX/include/bzlib.h"
  install -D -m 0644 libbz2.a "$PREFIX/lib/libbz2.a"
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/bzip2.pc" <<EOF
prefix=$PREFIX
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: bzip2
Description: Lossless, block-sorting data compression library
Version: $(upstream_version "${SRC_VERSION[bzip2]}")
Libs: -L\${libdir} -lbz2
Cflags: -I\${includedir}
EOF
}

build_xz() {
  unpack xz-utils "$SRC/xz"
  # The library only; the xz and xzdec programs are not wanted.
  cmake_configure xz "$SRC/xz" -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections $(unwind_flags)"
  cmake --build "$BLD/xz" --parallel "$JOBS" --target liblzma
  cmake --install "$BLD/xz" --component liblzma_Development
  cmake --install "$BLD/xz" --component liblzma_Runtime
  # On Windows liblzma builds with native threads (MYTHREAD_VISTA, or
  # MYTHREAD_WIN95 on 32 bits), never through winpthread.
  grep -Eq 'MYTHREAD_(VISTA|WIN95)' "$BLD/xz/CMakeFiles/liblzma.dir/flags.make"
  # The installed config creates LibLZMA::LibLZMA without checking whether it
  # exists, so a second find_package(liblzma) in one project (e.g. one through
  # LibArchiveConfig.cmake and one directly) fails. Guard it.
  local config="$PREFIX/lib/cmake/liblzma/liblzma-config.cmake"
  if ! grep -q 'if(NOT TARGET LibLZMA::LibLZMA)' "$config"; then
    sed -i -e 's|^add_library(LibLZMA::LibLZMA INTERFACE IMPORTED)$|if(NOT TARGET LibLZMA::LibLZMA)\n&|' \
           -e 's|^\([[:space:]]*INTERFACE_LINK_LIBRARIES liblzma::liblzma)\)$|\1\nendif()|' "$config"
    grep -q '^if(NOT TARGET LibLZMA::LibLZMA)$' "$config"
    grep -q '^endif()$' "$config"
  fi
}

build_libarchive() {
  unpack libarchive "$SRC/libarchive"
  cd "$SRC/libarchive"
  autoreconf -fi
  # --build makes this a cross build for certain, even where binfmt_misc
  # would let configure run .exe test programs through wine.
  local args=(--build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" --host="$TRIPLE" \
    --prefix="$PREFIX" --libdir="$PREFIX/lib" --enable-static --disable-shared \
    --disable-bsdtar --disable-bsdcpio --disable-bsdcat --disable-acl --disable-xattr \
    --with-zlib --with-bz2lib --with-lzma \
    --without-libb2 --without-iconv --without-lz4 --without-zstd --without-lzo2 \
    --without-mbedtls --without-nettle --without-openssl --without-xml2 --without-expat \
    CC="$TRIPLE-gcc-posix" AR="$TRIPLE-ar" RANLIB="$TRIPLE-ranlib" STRIP="$TRIPLE-strip" \
    CFLAGS="$SIZE_CFLAGS $(unwind_flags)" \
    CPPFLAGS="-I$PREFIX/include -DLIBARCHIVE_STATIC -DLZMA_API_STATIC" \
    LDFLAGS="-L$PREFIX/lib" \
    PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:/usr/$TRIPLE/lib/pkgconfig" PKG_CONFIG_PATH=
  ) seed cache="$BLD/libarchive.cache"
  # configure reads its findings from the cache file and writes what it
  # finds besides into it, so it gets a copy of the seed.
  seed=$(seed_for libarchive libarchive "${args[@]}")
  if [[ -n $seed ]]; then tail -n +3 "$seed" >"$cache"; else : >"$cache"; fi
  ./configure --cache-file="$cache" "${args[@]}"
  autoconf_findings "$cache" >"$BLD/libarchive.findings"
  write_seed libarchive libarchive "$BLD/libarchive.findings" "${args[@]}"
  # 7z's LZMA/LZMA2, BZip2 and Deflate coders and ZIP's Deflate need these;
  # configure would otherwise quietly build without them.
  require_defines config.h HAVE_ZLIB_H HAVE_LIBZ HAVE_BZLIB_H HAVE_LIBBZ2 HAVE_LZMA_H HAVE_LIBLZMA
  # Only the objects that anything of ours links are compiled (see
  # LIBARCHIVE_OBJECTS), with the flags configure chose: the whole library
  # is three times as many, and was the longest step of a fresh build.
  local objects=("${LIBARCHIVE_OBJECTS[@]/#/libarchive/}")
  make -j"$JOBS" "${objects[@]/%/.lo}"
  rm -f libarchive.a
  "$TRIPLE-ar" rcs libarchive.a "${objects[@]/%/.o}"
  install -D -m 0644 libarchive.a "$PREFIX/lib/libarchive.a"
  install -D -m 0644 -t "$PREFIX/include" libarchive/archive.h libarchive/archive_entry.h
  install -D -m 0644 build/pkgconfig/libarchive.pc "$PREFIX/lib/pkgconfig/libarchive.pc"
  write_libarchive_config
}

# The objects of libarchive that the installer, the packaging tool and the
# test suite link on Windows, and what those pull in: the 7z and ZIP
# readers over memory and files, the 7z and ZIP writers of the packaging
# tool and the tests (the writers' shared table in archive_write_set_format
# names every writer), writing to disk, and the core. Linux links Debian's
# whole library, so a libarchive function that the program starts to call
# and that none of these defines fails the Windows link only, naming the
# function: add the file that defines it (libarchive/<name>.c) here.
LIBARCHIVE_OBJECTS=(
  archive_acl archive_check_magic archive_cryptor archive_digest archive_entry
  archive_entry_sparse archive_entry_xattr archive_hmac archive_options
  archive_ppmd7 archive_ppmd8 archive_random archive_rb archive_read
  archive_read_add_passphrase archive_read_open_filename archive_read_open_memory
  archive_read_support_filter_none archive_read_support_format_7zip
  archive_read_support_format_zip archive_string archive_string_sprintf
  archive_util archive_virtual archive_windows archive_write
  archive_write_disk_windows archive_write_open_fd archive_write_open_filename
  archive_write_set_format archive_write_set_format_7zip
  archive_write_set_format_cpio archive_write_set_format_cpio_binary
  archive_write_set_format_cpio_newc archive_write_set_format_cpio_odc
  archive_write_set_format_gnutar archive_write_set_format_iso9660
  archive_write_set_format_mtree archive_write_set_format_pax
  archive_write_set_format_raw archive_write_set_format_shar
  archive_write_set_format_ustar archive_write_set_format_warc
  archive_write_set_format_xar archive_write_set_format_zip
  archive_write_set_options archive_write_set_passphrase
)

# libarchive's autotools build installs no CMake package, and CMake's own
# FindLibArchive yields a target without the static dependencies or the
# LIBARCHIVE_STATIC definition. This config gives a complete target:
#   find_package(LibArchive CONFIG REQUIRED) -> LibArchive::LibArchive
write_libarchive_config() {
  local dir="$PREFIX/lib/cmake/LibArchive" version system_libs=() extra_libs='' tok
  version=$(sed -n 's/^Version: *//p' "$PREFIX/lib/pkgconfig/libarchive.pc")
  [[ -n $version ]]
  # Windows system libraries libarchive needs (bcrypt, ...), as configure found them.
  # shellcheck disable=SC2013  # the field is a list of words
  for tok in $(sed -n 's/^Libs.private: *//p' "$PREFIX/lib/pkgconfig/libarchive.pc"); do
    case $tok in
      -lz|-lbz2|-llzma) ;;
      -l*) [[ " ${system_libs[*]-} " == *" ${tok#-l} "* ]] || system_libs+=("${tok#-l}") ;;
    esac
  done
  (( ${#system_libs[@]} == 0 )) || extra_libs=$(printf ';%s' "${system_libs[@]}")
  mkdir -p "$dir"
  cat >"$dir/LibArchiveConfig.cmake" <<EOF
# Static libarchive $version (zlib, bzip2, liblzma) built by scripts/windows-deps.sh.
include(CMakeFindDependencyMacro)
if(NOT DEFINED ZLIB_USE_STATIC_LIBS)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_dependency(ZLIB)
find_dependency(liblzma CONFIG)
get_filename_component(_libarchive_prefix "\${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET LibArchive::LibArchive)
  add_library(LibArchive::LibArchive STATIC IMPORTED)
  set_target_properties(LibArchive::LibArchive PROPERTIES
    IMPORTED_LOCATION "\${_libarchive_prefix}/lib/libarchive.a"
    IMPORTED_LINK_INTERFACE_LANGUAGES "C"
    INTERFACE_INCLUDE_DIRECTORIES "\${_libarchive_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "LIBARCHIVE_STATIC"
    INTERFACE_LINK_LIBRARIES "liblzma::liblzma;\${_libarchive_prefix}/lib/libbz2.a;ZLIB::ZLIB$extra_libs")
endif()
set(LibArchive_FOUND TRUE)
set(LibArchive_VERSION "$version")
set(LibArchive_INCLUDE_DIRS "\${_libarchive_prefix}/include")
set(LibArchive_LIBRARIES LibArchive::LibArchive)
unset(_libarchive_prefix)
EOF
  cat >"$dir/LibArchiveConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
}

build_curl() {
  unpack curl "$SRC/curl"
  # The installer speaks HTTP and HTTPS only, through the system's proxy with
  # the user's logon (NTLM, Negotiate by SSPI): every other protocol, and the
  # features it never asks for (cookies, MIME forms, alt-svc, HSTS, DoH,
  # .netrc, the option table, the progress meter, Unix sockets) stay out.
  local args=(
    -DCMAKE_C_FLAGS_RELEASE="$SIZE_CFLAGS $(unwind_flags) -DNDEBUG" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_WINDOWS_SSPI=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF -DCURL_USE_BEARSSL=OFF \
    -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="/usr/$TRIPLE/include" -DZLIB_LIBRARY="/usr/$TRIPLE/lib/libz.a" \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
    -DUSE_MSH3=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DUSE_LIBRTMP=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_DOH=ON \
    -DCURL_DISABLE_GETOPTIONS=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_MIME=ON \
    -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_PROGRESS_METER=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  ) seed
  seed=$(seed_for curl curl "${args[@]}")
  cmake_build curl "$SRC/curl" ${seed:+-C "$seed"} "${args[@]}"
  cmake_findings "$BLD/curl/CMakeCache.txt" >"$BLD/curl.findings"
  write_seed curl curl "$BLD/curl.findings" "${args[@]}"
  local config="$BLD/curl/lib/curl_config.h"
  require_defines "$config" USE_SCHANNEL USE_WINDOWS_SSPI HAVE_LIBZ \
    CURL_DISABLE_FTP CURL_DISABLE_FILE CURL_DISABLE_TELNET CURL_DISABLE_DICT CURL_DISABLE_TFTP \
    CURL_DISABLE_GOPHER CURL_DISABLE_IMAP CURL_DISABLE_POP3 CURL_DISABLE_SMTP CURL_DISABLE_RTSP \
    CURL_DISABLE_MQTT CURL_DISABLE_SMB CURL_DISABLE_LDAP
  if grep -E '^#define (USE_OPENSSL|USE_LIBSSH2|USE_NGHTTP2|USE_LIBPSL|USE_LIBIDN2|HAVE_BROTLI|HAVE_ZSTD|USE_OPENLDAP)( |$)' \
      "$config"; then
    echo "libcurl picked up an optional dependency it must not have" >&2
    return 1
  fi
  # What the installer does need: proxies and their authentication.
  if grep -E '^#define CURL_DISABLE_(HTTP|PROXY|HTTP_AUTH|NTLM|CRYPTO_AUTH|VERBOSE_STRINGS)( |$)' "$config"; then
    echo "libcurl lost a feature the installer needs" >&2
    return 1
  fi
}

# libsodium without its configure script (autoreconf and configure took
# minutes per architecture, most of this script's time): every C file of the
# library compiled directly, as build_bzip2 does, with the defines configure
# finds for MinGW written down here.
#
# The whole library, not only what the program calls: sodium_init() alone
# reaches the implementation pickers of Argon2, Poly1305, X25519, ChaCha20
# and Salsa20, and the Windows build links the packaging tool and the test
# fixtures as well (signing, key pairs, randombytes, scrypt for a publisher's
# encrypted minisign key), so a hand-kept subset would be most of the library
# and would break the link of a new call on Windows only (Linux links
# Debian's full library). The whole compiles in seconds; -ffunction-sections
# and the installer's --gc-sections keep only what it reaches.
#
# Portable C only. The SIMD code (SSE2 to AVX-512, AES-NI, RDRAND) needs
# -m flags the rest must not have; it is wrapped in #if HAVE_<x>INTRIN_H
# (or HAVE_RDRAND), which stay undefined, so those files compile to nothing
# (AES-GCM's to stubs that report it unavailable) and the runtime pickers
# keep the reference code. The assembly (HAVE_AMD64_ASM,
# HAVE_AVX_ASM) is for the System V calling convention; configure refuses it
# for Windows too, and its C wrappers compile to nothing without those macros.
# Neither costs the program anything that matters: SHA-256, the package
# digest, has no SIMD code in libsodium, and the rest runs on a few kilobytes.
#
# Defines (what configure finds for *-w64-mingw32):
#   CONFIGURED=1             the library's own "configured build" marker
#   NATIVE_LITTLE_ENDIAN=1   x86
#   HAVE_TI_MODE=1           x86_64 only: unsigned __int128, for the 64-bit
#                            field arithmetic of Ed25519 (fe_51); i686 gets
#                            the 32-bit one (fe_25_5), as configure finds
#   HAVE_C_VARARRAYS=1       C99 variable-length arrays (sodium_stackzero)
#   HAVE_CPUID=1             x86 cpuid by inline assembly (runtime.c)
#   HAVE_GETPID=1            MinGW's getpid (randombytes' fork check)
#   TLS=_Thread_local        thread-local state of the internal random
#                            generator; the source's _WIN32 default is MSVC's
#                            __declspec(thread), which GCC ignores (one state
#                            for all threads)
# Left undefined on purpose: HAVE_WEAK_SYMBOLS (ELF only; PE has none),
# HAVE_PTHREAD (core.c takes its _WIN32 branch before that test), the POSIX
# memory and random functions (mmap, mlock, getrandom, arc4random, ...;
# utils.c and randombytes use VirtualAlloc, VirtualLock and RtlGenRandom on
# _WIN32). Flags as configure sets them on MinGW: -fno-strict-aliasing,
# -fno-strict-overflow, -fno-asynchronous-unwind-tables; no stack protector
# (MinGW's needs libssp at link time) and no _FORTIFY_SOURCE (the same);
# NDEBUG stays undefined, as the library wants its assert() evaluated.
# SODIUM_STATIC is the consumers' business (cmake/KorvelDependencies.cmake):
# it only changes the header's export macro.
build_libsodium() {
  unpack libsodium "$SRC/libsodium"
  cd "$SRC/libsodium"
  local version major minor
  version=$(sed -n 's/^AC_INIT(\[libsodium\],\[\([0-9.]*\)\].*/\1/p' configure.ac)
  major=$(sed -n 's/^SODIUM_LIBRARY_VERSION_MAJOR=\([0-9]*\)$/\1/p' configure.ac)
  minor=$(sed -n 's/^SODIUM_LIBRARY_VERSION_MINOR=\([0-9]*\)$/\1/p' configure.ac)
  [[ -n $version && -n $major && -n $minor ]] || { echo "configure.ac: version not found" >&2; return 1; }
  # include/sodium/version.h, as configure makes it (an empty minimal-build
  # line: the whole library).
  sed -e "s/@VERSION@/$version/" -e "s/@SODIUM_LIBRARY_VERSION_MAJOR@/$major/" \
      -e "s/@SODIUM_LIBRARY_VERSION_MINOR@/$minor/" -e "s/@SODIUM_LIBRARY_MINIMAL_DEF@//" \
      src/libsodium/include/sodium/version.h.in >src/libsodium/include/sodium/version.h
  if grep -n '@' src/libsodium/include/sodium/version.h; then
    echo "version.h: a placeholder is left" >&2
    return 1
  fi
  local defines=(-DCONFIGURED=1 -DNATIVE_LITTLE_ENDIAN=1 -DHAVE_C_VARARRAYS=1 -DHAVE_CPUID=1
                 -DHAVE_GETPID=1 -DTLS=_Thread_local)
  [[ $ARCH != x86_64 ]] || defines+=(-DHAVE_TI_MODE=1)
  local cflags=(-O2 -ffunction-sections -fdata-sections -fno-strict-aliasing -fno-strict-overflow
                -fno-asynchronous-unwind-tables -Isrc/libsodium/include/sodium "${defines[@]}")
  # One compiler per file, $JOBS at once. An object is named after its whole
  # path, so no two can share a name in the archive.
  mkdir -p obj
  (cd src/libsodium && find . -name '*.c' -printf '%P\n') | sort >sources.txt
  (( $(wc -l <sources.txt) > 90 )) || { echo "too few C files found" >&2; return 1; }
  # xargs puts the file last: bash -c 'compile' CC FLAGS... FILE.
  # shellcheck disable=SC2016  # expanded by the inner bash
  xargs -P "$JOBS" -n 1 bash -c \
    'f=${!#} o=obj/${f//\//_}; "$0" "${@:1:$#-1}" -c "src/libsodium/$f" -o "${o%.c}.o"' \
    "$TRIPLE-gcc-posix" "${cflags[@]}" <sources.txt
  # The SIMD and assembly wrappers must have compiled to nothing (a newer
  # source could guard them otherwise).
  local o
  for o in obj/*.o; do
    case ${o##*/} in
      *nosse*) ;;
      *sse*|*avx*|*sandy2x*|*xmm6*)
        if [[ -n $("$TRIPLE-nm" --defined-only -g "$o") ]]; then
          echo "$o: CPU-specific code was compiled in" >&2
          return 1
        fi ;;
    esac
  done
  rm -f libsodium.a
  "$TRIPLE-ar" rcs libsodium.a obj/*.o
  install -D -m 0644 libsodium.a "$PREFIX/lib/libsodium.a"
  install -D -m 0644 src/libsodium/include/sodium.h "$PREFIX/include/sodium.h"
  # The public headers; private/ stays behind.
  install -d "$PREFIX/include/sodium"
  install -m 0644 -t "$PREFIX/include/sodium" src/libsodium/include/sodium/*.h
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/libsodium.pc" <<EOF
prefix=$PREFIX
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: libsodium
Version: $version
Description: A modern and easy-to-use crypto library

Libs: -L\${libdir} -lsodium
Libs.private: -ladvapi32
Cflags: -I\${includedir}
EOF
}

build_tinyxml2() {
  unpack tinyxml2 "$SRC/tinyxml2"
  cmake_build tinyxml2 "$SRC/tinyxml2" -DCMAKE_CXX_FLAGS_RELEASE="$SIZE_CFLAGS -DNDEBUG" \
    -Dtinyxml2_BUILD_TESTING=OFF
}

build_jsoncpp() {
  unpack libjsoncpp "$SRC/jsoncpp"
  cmake_build jsoncpp "$SRC/jsoncpp" -DCMAKE_CXX_FLAGS_RELEASE="$SIZE_CFLAGS -DNDEBUG" \
    -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON
}

# The test suite is built and run for x86_64 only (this kernel runs no
# 32-bit code; the i686 builds are the shipped program and its tools), so
# only that prefix has GoogleTest.
with_googletest() { [[ $ARCH == x86_64 ]]; }

build_googletest() {
  # gtest on MinGW uses Windows threading; keep pthreads out of it so the
  # library and its users agree on GTEST_HAS_PTHREAD.
  cmake_build googletest /usr/src/googletest \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON \
    -Dgtest_build_tests=OFF -Dgtest_build_samples=OFF -Dgmock_build_tests=OFF
}

# Leaves only headers, static archives and package metadata, makes the
# pkg-config files relocatable (the prefix is renamed after the build) and
# checks that nothing refers to the build location any more.
finalize_prefix() {
  local pc bad
  rm -rf "${PREFIX:?}/bin" "$PREFIX/share/doc" "$PREFIX/share/man" "$PREFIX/share/aclocal" \
         "$PREFIX/share/locale"
  find "$PREFIX" -name '*.la' -delete
  bad=$(find "$PREFIX" \( -iname '*.dll' -o -iname '*.dll.a' -o -iname '*.exe' \) -print)
  [[ -z $bad ]] || { echo "unexpected files in the prefix: $bad" >&2; return 1; }
  while IFS= read -r pc; do
    sed -i -e "s|^prefix=.*|prefix=\${pcfiledir}/../..|" -e "/^prefix=/!s|$PREFIX|\${prefix}|g" "$pc"
  done < <(find "$PREFIX" -path '*/pkgconfig/*.pc')
  find "$PREFIX" -depth -type d -empty -delete
  bad=$(grep -rIl -- "$PREFIX" "$PREFIX" || true)
  [[ -z $bad ]] || { echo "files still refer to $PREFIX: $bad" >&2; return 1; }
}

# Links a program using every package config in the prefix the way the
# project does, and checks it imports no DLL besides the system's.
check_prefix() {
  local dir="$BLD/check" dlls
  mkdir -p "$dir"
  cat >"$dir/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(windeps_check C CXX)
find_package(CURL CONFIG REQUIRED)
find_package(LibArchive CONFIG REQUIRED)
find_package(liblzma CONFIG REQUIRED)
find_package(BZip2 REQUIRED)
find_package(tinyxml2 CONFIG REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_executable(check check.cpp)
target_compile_definitions(check PRIVATE SODIUM_STATIC)
target_link_libraries(check PRIVATE CURL::libcurl LibArchive::LibArchive liblzma::liblzma BZip2::BZip2
  tinyxml2::tinyxml2 jsoncpp_static PkgConfig::SODIUM)
if(WITH_GTEST)
  find_package(GTest CONFIG REQUIRED)
  target_compile_definitions(check PRIVATE WITH_GTEST)
  target_link_libraries(check PRIVATE GTest::gmock GTest::gtest)
endif()
target_link_options(check PRIVATE -static -static-libgcc -static-libstdc++)
EOF
  cat >"$dir/check.cpp" <<'EOF'
#include <archive.h>
#include <bzlib.h>
#include <curl/curl.h>
#ifdef WITH_GTEST
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#endif
#include <json/json.h>
#include <lzma.h>
#include <sodium.h>
#include <tinyxml2.h>
#include <zlib.h>
#include <cstdio>
int main(int argc, char **argv) {
  archive *a = archive_read_new();
  archive_read_support_format_7zip(a);
  archive_read_support_format_zip(a);
  archive_read_support_filter_none(a);
  archive_read_free(a);
  tinyxml2::XMLDocument doc;
  doc.Parse("<a/>");
  Json::Value v(1);
#ifdef WITH_GTEST
  testing::InitGoogleMock(&argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  if (sodium_init() < 0 || crypto_sign_keypair(pk, sk) != 0)
    return 1;
  std::printf("%s %s %s %s %s %d\n", curl_version(), BZ2_bzlibVersion(), lzma_version_string(),
              zlibVersion(), sodium_version_string(), v.asInt());
  return 0;
}
EOF
  cmake -S "$dir" -B "$dir/build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DWITH_GTEST="$(with_googletest && echo ON || echo OFF)"
  cmake --build "$dir/build" --parallel "$JOBS"
  dlls=$("$TRIPLE-objdump" -p "$dir/build/check.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "imports: $dlls"
  if grep -Ei '^(lib|zlib)|pthread' <<<"$dlls"; then
    echo "check.exe needs DLLs that are not part of Windows" >&2
    return 1
  fi
}

build_arch() {
  local key=$1 final
  final="$ROOT/$ARCH-$key"
  PREFIX="$final.partial"
  # Writing seeds builds into the work folder and publishes nothing.
  (( ! WRITE_SEEDS )) || PREFIX="$WORK/$ARCH/prefix"
  TOOLCHAIN="$WORK/$ARCH/toolchain.cmake"
  SRC="$WORK/$ARCH/src"
  BLD="$WORK/$ARCH/build"
  rm -rf "$PREFIX"
  mkdir -p "$PREFIX" "$SRC" "$BLD"
  write_toolchain
  build_step bzip2 build_bzip2
  build_step libsodium build_libsodium
  build_step liblzma build_xz
  build_step libarchive build_libarchive
  build_step libcurl build_curl
  build_step tinyxml2 build_tinyxml2
  build_step jsoncpp build_jsoncpp
  if with_googletest; then build_step googletest build_googletest; fi
  build_step "prefix layout" finalize_prefix
  build_step "link check" check_prefix
  (( ! WRITE_SEEDS )) || return 0
  {
    echo "# Korvel Windows dependencies for $ARCH, key $key"
    local p
    for p in "${SRC_PACKAGES[@]}"; do echo "$p ${SRC_VERSION[$p]}"; done
    dpkg-query -W -f='${Package} ${Version}\n' googletest libz-mingw-w64-dev \
      "g++-mingw-w64-$(debarch_of "$ARCH")-posix"
  } >"$PREFIX/VERSIONS"
  mv -T "$PREFIX" "$final"
  rm -rf "${WORK:?}/$ARCH"
}

# Points <root>/<arch> at <arch>-<key>, replacing the link in one rename.
publish() {
  local arch=$1 key=$2
  if [[ $(readlink "$ROOT/$arch" 2>/dev/null || true) != "$arch-$key" ]]; then
    ln -sfn "$arch-$key" "$ROOT/.$arch.link"
    mv -Tf "$ROOT/.$arch.link" "$ROOT/$arch"
  fi
}

# Keeps the current prefix of $1 and the newest other one (what a build tree
# configured a moment ago may still use); older ones go.
prune() {
  local arch=$1 keep=$2 dir kept=0
  while IFS= read -r dir; do
    [[ ${dir##*/} == "$keep" ]] && continue
    (( kept++ == 0 )) && continue
    rm -rf "$dir"
  done < <(find "$ROOT" -mindepth 1 -maxdepth 1 -type d -name "$arch-*" -printf '%T@ %p\n' |
           sort -rn | cut -d' ' -f2-)
}

main() {
  mkdir -p "$ROOT"
  # One run at a time per cache root; concurrent runs wait.
  exec 9>"$ROOT/.lock"
  flock 9
  # Leftovers of an interrupted run (the lock says none is running).
  rm -rf "$ROOT"/work.* "$ROOT"/*.partial "$ROOT"/.*.link

  ensure_prerequisites
  ensure_deb_src
  resolve_versions
  if (( PREPARE_ONLY )); then
    WORK=$(mktemp -d "$ROOT/work.XXXXXX")
    run_logged sources "fetching Debian sources" fetch_sources
    return 0
  fi

  local arch key missing=() builders=() failed=0 i
  declare -A keys=()
  for arch in "${ARCHS[@]}"; do
    key=$(cache_key "$arch")
    keys[$arch]=$key
    [[ -d $ROOT/$arch-$key ]] && (( ! WRITE_SEEDS )) || missing+=("$arch")
  done
  if (( ${#missing[@]} )); then
    WORK=$(mktemp -d "$ROOT/work.XXXXXX")
    run_logged sources "fetching Debian sources" fetch_sources
    # The architectures build side by side: most of a build is configure
    # scripts and CMake checks, one process at a time, so two builds keep
    # both cores busy where one leaves one idle.
    for arch in "${missing[@]}"; do
      ( ARCH=$arch TRIPLE=$(triple_of "$arch"); build_arch "${keys[$arch]}" ) &
      builders+=($!)
    done
    for i in "${!builders[@]}"; do
      wait "${builders[$i]}" || { echo "windows-deps: ${missing[$i]} failed" >&2; failed=1; }
    done
    (( ! failed )) || exit 1
  fi
  if (( WRITE_SEEDS )); then
    note "seeds written to $SEED_DIR; commit them"
    return 0
  fi
  for arch in "${ARCHS[@]}"; do
    publish "$arch" "${keys[$arch]}"
    prune "$arch" "$arch-${keys[$arch]}"
  done
  for arch in "${ARCHS[@]}"; do
    echo "$arch: $ROOT/$arch-${keys[$arch]}  (also $ROOT/$arch)"
  done
}

# On one line: bash reads a script as it runs it, so nothing after this line
# is read even if the file is replaced (git checkout) while a build runs.
main; exit
