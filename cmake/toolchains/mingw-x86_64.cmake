# 64-bit Windows (x86_64-w64-mingw32); tests run under wine64.
#   cmake -S . -B build-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake
# See mingw-common.cmake for the dependency prefix and the packages it provides.
set(KORVEL_MINGW_ARCH x86_64)
set(KORVEL_MINGW_EXE_LINKER_FLAGS "")
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
