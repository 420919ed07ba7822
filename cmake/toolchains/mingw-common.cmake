# Shared part of the MinGW-w64 cross toolchains (mingw-i686.cmake,
# mingw-x86_64.cmake); they set KORVEL_MINGW_ARCH and include this file.
#
# Usage:
#   scripts/windows-deps.sh x86_64            # once; builds the static deps
#   cmake -S . -B build-x86_64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
#   cmake --build build-x86_64 && ctest --test-dir build-x86_64   # runs under wine64
#   (i686: the same with mingw-i686.cmake and -DKORVEL_BUILD_TESTS=OFF; nothing
#   can run those binaries here, and its prefix has no GoogleTest)
#
# Dependency prefix, first found wins:
#   -DKORVEL_WINDEPS_PREFIX=/path, the environment variable KORVEL_WINDEPS_PREFIX,
#   else ${KORVEL_WINDEPS_ROOT:-/var/cache/korvel/windeps}/<arch>, the symlink
#   windows-deps.sh points at the current build.
#
# What the prefix provides (every library is static):
#   find_package(CURL CONFIG REQUIRED)        CURL::libcurl (adds CURL_STATICLIB)
#   find_package(LibArchive CONFIG REQUIRED)  LibArchive::LibArchive (adds
#       LIBARCHIVE_STATIC and links liblzma, bzip2, zlib, bcrypt). Plain
#       find_package(LibArchive) runs CMake's FindLibArchive instead, whose target
#       lacks both: add them by hand if you go that way.
#   find_package(liblzma CONFIG REQUIRED)     liblzma::liblzma (adds LZMA_API_STATIC)
#   find_package(BZip2 REQUIRED)              BZip2::BZip2
#   find_package(ZLIB REQUIRED)               ZLIB::ZLIB, libz.a from /usr/<triple>
#   find_package(tinyxml2 CONFIG REQUIRED)    tinyxml2::tinyxml2
#   find_package(jsoncpp CONFIG REQUIRED)     JsonCpp::JsonCpp (or jsoncpp_static)
#   find_package(GTest REQUIRED)              GTest::gtest, GTest::gtest_main,
#                                             GTest::gmock, GTest::gmock_main
#                                             (x86_64 only: i686 builds no tests,
#                                             -DKORVEL_BUILD_TESTS=OFF)
#   pkg-config: libcurl libarchive tinyxml2 jsoncpp gtest gmock bzip2 zlib
#
# Executables link the GCC, C++ and winpthread runtimes statically, so they
# import system DLLs only. x86_64 sets CMAKE_CROSSCOMPILING_EMULATOR to wine64,
# so add_test() commands and CTest run the .exe files under wine; i686 has no
# emulator (32-bit wine cannot run on this machine), so anything that executes
# target binaries at build time (gtest_discover_tests) must be skipped there.

if(NOT KORVEL_MINGW_ARCH MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "mingw-common.cmake: include it from mingw-i686.cmake or mingw-x86_64.cmake")
endif()
set(_korvel_triple "${KORVEL_MINGW_ARCH}-w64-mingw32")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR "${KORVEL_MINGW_ARCH}")

# Debian's default MinGW g++ uses the win32 thread model, which has no
# std::thread or std::mutex; the -posix variants have them.
set(CMAKE_C_COMPILER "${_korvel_triple}-gcc-posix")
set(CMAKE_CXX_COMPILER "${_korvel_triple}-g++-posix")
set(CMAKE_RC_COMPILER "${_korvel_triple}-windres")

# Where the static dependencies are.
if(NOT KORVEL_WINDEPS_PREFIX)
  if(NOT "$ENV{KORVEL_WINDEPS_PREFIX}" STREQUAL "")
    set(KORVEL_WINDEPS_PREFIX "$ENV{KORVEL_WINDEPS_PREFIX}")
  elseif(NOT "$ENV{KORVEL_WINDEPS_ROOT}" STREQUAL "")
    set(KORVEL_WINDEPS_PREFIX "$ENV{KORVEL_WINDEPS_ROOT}/${KORVEL_MINGW_ARCH}")
  else()
    set(KORVEL_WINDEPS_PREFIX "/var/cache/korvel/windeps/${KORVEL_MINGW_ARCH}")
  endif()
endif()
set(KORVEL_WINDEPS_PREFIX "${KORVEL_WINDEPS_PREFIX}" CACHE PATH
    "Prefix with the static Windows dependencies (scripts/windows-deps.sh)")
# try_compile() projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVEL_WINDEPS_PREFIX)
get_property(_korvel_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
get_property(_korvel_warned GLOBAL PROPERTY KORVEL_WINDEPS_WARNED)
if(NOT EXISTS "${KORVEL_WINDEPS_PREFIX}/include" AND NOT _korvel_in_try_compile AND NOT _korvel_warned)
  message(WARNING "No Windows dependencies in ${KORVEL_WINDEPS_PREFIX}; "
                  "run scripts/windows-deps.sh ${KORVEL_MINGW_ARCH} first")
  set_property(GLOBAL PROPERTY KORVEL_WINDEPS_WARNED TRUE)
endif()

# Libraries, headers and packages come from the prefix and the MinGW sysroot
# only (zlib is Debian's libz-mingw-w64-dev there); programs from the host.
set(CMAKE_FIND_ROOT_PATH "${KORVEL_WINDEPS_PREFIX}" "/usr/${_korvel_triple}")
list(PREPEND CMAKE_PREFIX_PATH "${KORVEL_WINDEPS_PREFIX}")
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# /usr/<triple>/lib holds both libz.a and the import library libz.dll.a, and
# find_library() would take the latter (a zlib1.dll dependency).
set(ZLIB_USE_STATIC_LIBS ON)

# pkg-config (host binary) sees the Windows .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
    "${KORVEL_WINDEPS_PREFIX}/lib/pkgconfig:${KORVEL_WINDEPS_PREFIX}/share/pkgconfig:/usr/${_korvel_triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Static GCC, C++ and winpthread runtimes: the program must start on a bare
# Windows without MinGW DLLs next to it.
string(STRIP "-static -static-libgcc -static-libstdc++ ${KORVEL_MINGW_EXE_LINKER_FLAGS}"
       CMAKE_EXE_LINKER_FLAGS_INIT)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

if(KORVEL_MINGW_ARCH STREQUAL "x86_64" AND NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()

unset(_korvel_triple)
unset(_korvel_in_try_compile)
unset(_korvel_warned)
